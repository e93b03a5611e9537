// lzh test: contents and header checks.
#include "archive.h"
#include "library.h"
#include "lzh_cli.h"
#include "row_builder.h"
#include "streams.h"

namespace {

using namespace lzhcli;

TEST(LzhTest, TestChecksEveryMemberAndSaysWhichFailed) {
    Outcome good = Lzh({"t", kCorpus + "/lh5-level2-dirs.lzh"});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "ok       docs/img/logo.bin\nok       docs/intro.txt\n" + kCorpus +
                            "/lh5-level2-dirs.lzh: 2 tested, all ok\n");

    Outcome flipped = Lzh({"test", kCorpus + "/damaged-flipped-byte.lzh"});
    EXPECT_EQ(flipped.exitCode, 1);
    EXPECT_EQ(Lines(flipped.out).at(0), "FAILED   first.txt: damaged data: the contents do not check out (-lh5-)");
    EXPECT_EQ(Lines(flipped.out).at(1), "ok       second.bin");
    EXPECT_TRUE(flipped.out.ends_with(": 3 tested, 1 failed\n"));

    // LHARK's own code under the -lh7- identifier, told by its header.
    Outcome lhark = Lzh({"test", kCorpus + "/realworld/lhark04d/lh7.lzh"});
    EXPECT_EQ(lhark.exitCode, 0);
    EXPECT_EQ(Lines(lhark.out).at(0), "ok       GPL-2");

    // The last header is broken, and no member follows it: the members
    // before it are tested, and the archive still counts as failed, the
    // summary too.
    Outcome cut = Lzh({"test", kCorpus + "/damaged-header-size.lzh"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, "lzh: " + kCorpus +
                           "/damaged-header-size.lzh: damaged region at offset 4705 (999 bytes skipped); no member "
                           "found after it\n");
    EXPECT_TRUE(cut.out.ends_with(": 2 tested, none failed, 1 damaged region\n")) << cut.out;
}

TEST(LzhTest, HeaderChecksumsAreChecked) {
    // Only the level-1 header's sum byte is wrong; the filter still reads
    // the member, test fails it with its own message, list -v shows it.
    const std::string archive = kCorpus + "/damaged-header-checksum.lzh";
    Outcome tested = Lzh({"test", archive});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(Lines(tested.out).at(1),
              "FAILED   second.bin: damaged header: its checksum does not match (stored 1e, computed c4)");
    EXPECT_TRUE(tested.out.ends_with(": 3 tested, 1 failed\n"));
    EXPECT_NE(Lzh({"list", "-v", archive}).out.find("  BAD  "), std::string::npos);

    // A level-2 header CRC (extended header 0x00) that does not match.
    TempDir work;
    std::string member = Level2Member("abc", {{0x00, std::string("\0\0", 2)}, {0x01, "crc.txt"}});
    Outcome bad = Lzh({"test", WriteBytes(work.path() / "crc.lzh", member + '\0').string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("FAILED   crc.txt: damaged header: its CRC-16 does not match (stored 0000, computed "),
              std::string::npos)
        << bad.out;
    // Every archive's headers check out but two: the damaged one, and the
    // -lhs- archive made by rewriting the method of a -lzs- one, which
    // mended the header sum and left the CRC of the old header.
    for (const std::string& folder : {kCorpus, kCorpus + "/realworld"}) {
        for (const manifest::Archive& real : manifest::Read(folder)) {
            const bool stale = real.name == "damaged-header-checksum.lzh" || real.name == "lhs-level1-from-lzs.lzh";
            Outcome o = Lzh({"list", "--json", folder + "/" + real.name});
            EXPECT_EQ(o.out.find("\"header_check\":\"bad\"") != std::string::npos, stale) << real.name << o.out;
        }
    }
}

TEST(LzhTest, ADamagedHeaderIsOneVerdictInEveryCommand) {
    // Every command names the member and fails; its data is written only
    // where its own CRC checks out, so with its data damaged too nothing of
    // it is written.
    const std::string archive = kCorpus + "/damaged-header-checksum.lzh";
    const std::string damage = "second.bin: damaged header: its checksum does not match (stored 1e, computed c4)";
    TempDir work;
    std::string bytes = Slurp(archive);
    bytes[2360 + 100] = char(bytes[2360 + 100] ^ 0x40);  // inside second.bin's packed data
    const fs::path both = WriteBytes(work.path() / "both.lzh", bytes);
    const std::vector<manifest::Archive> manifest = manifest::Read(kCorpus);
    const manifest::Archive& expected = InManifest(manifest, "damaged-header-checksum.lzh");
    for (const bool dataToo : {false, true}) {
        SCOPED_TRACE(dataToo ? "data damaged too" : "data intact");
        const std::string path = dataToo ? both.string() : archive;
        const std::string warning = "lzh: " + path + ": " + damage + "\n";
        const std::string dataDamage = "lzh: " + path +
                                       ": second.bin: damaged data: the contents do not check out (-lh5-)\n";
        for (const std::vector<std::string>& listing : std::vector<std::vector<std::string>>{
                 {"list", path}, {"list", "-v", path}, {"list", "--json", path}, {"list", "-1", path}}) {
            Outcome o = Lzh(listing);
            EXPECT_EQ(o.exitCode, 1) << listing[1];
            EXPECT_EQ(o.err, warning) << listing[1];
        }
        Outcome tested = Lzh({"test", path});
        EXPECT_EQ(tested.exitCode, 1);
        EXPECT_EQ(Lines(tested.out).at(1), "FAILED   " + damage);

        const fs::path target = work.path() / (dataToo ? "both" : "header");
        Outcome extracted = Lzh({"x", "-q", "-C", target.string(), path});
        EXPECT_EQ(extracted.exitCode, 1);
        EXPECT_EQ(extracted.err, warning + (dataToo ? dataDamage : ""));
        std::string catted;
        for (const manifest::Member& m : expected.members) {
            if (dataToo && m["stored_name"] == "second.bin") {
                EXPECT_FALSE(fs::exists(target / "second.bin"));
                continue;
            }
            EXPECT_EQ(Sha256(target / m["stored_name"]), m["sha256"]) << m["stored_name"];
            catted += Slurp(target / m["stored_name"]);
        }
        EXPECT_EQ(FilesUnder(target).size(), dataToo ? 2u : 3u);
        Outcome cat = Lzh({"cat", path});
        EXPECT_EQ(cat.exitCode, 1);
        EXPECT_EQ(cat.err, warning + (dataToo ? dataDamage : ""));
        EXPECT_EQ(cat.out, catted);
    }
}

// Peak resident memory of `lzh test`, in KiB, measured on its own process.
// An address-sanitizer build holds freed memory back for a while; without
// that hold its figures too are the program's own.
long PeakOfLzhTest(const fs::path& archive, const fs::path& outputs) {
    const fs::path report = outputs / "peak";
    const std::string command = std::string(
                                    "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:thread_local_"
                                    "quarantine_size_kb=0\" '") +
                                LZHF_PEAK_RSS_PATH + "' '" + report.string() + "' '" + LZHF_LZH_PATH + "' test -q '" +
                                archive.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << archive;
    long peak = 0;
    std::ifstream(report) >> peak;
    return peak;
}

fs::path ManyMembers(const fs::path& where, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        bytes += Level2Member(number + "\n",
                              {{0x01, "file" + number + ".txt"}, {0x02, "d" + std::to_string(i % 50) + "\xFF"}});
    }
    return WriteBytes(where, bytes + '\0');
}

// An archive of `count` stored members "m000000", ... whose data is their
// number; `offsets` receives where each header starts.
fs::path NumberedArchive(const fs::path& where, uint32_t count, std::vector<size_t>& offsets) {
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%06u", i);
        const std::string data = std::to_string(i);
        offsets.push_back(bytes.size());
        bytes += StoredHeader(name, uint32_t(data.size()), Crc16(data)) + data;
    }
    return WriteBytes(where, bytes + '\0');
}

TEST(LzhTest, ArchivesOfAnySizeListAndTestWhole) {
    // 100,000 members, past the 65,535 rows one filter instance numbers.
    TempDir work;
    std::vector<size_t> offsets;
    const fs::path archive = NumberedArchive(work.path() / "many.lzh", 100000, offsets);

    // The filter ends its listing before the row it cannot number, its
    // ResumePoint at that member's header; a fresh instance on a stream
    // from there lists the rest.
    lzhhost::Library library(LZHF_LIBRARY_PATH);
    lzhhost::FileStream whole(archive.string());
    lzhhost::RowBuilder rows;
    lzhhost::Archive first(library, whole, rows);
    const lzhhost::ListResult listed = first.List();
    EXPECT_EQ(listed.answer, 1);
    EXPECT_EQ(rows.rows().size(), 65535u);
    const std::vector<uint8_t> resume = first.GetData();
    EXPECT_EQ(resume[0] | resume[1] << 8 | resume[2] << 16 | resume[3] << 24, int(offsets[65535]));
    EXPECT_EQ(resume[4] | resume[5] << 8, 65535);
    lzhhost::FileStream rest(archive.string(), int64_t(offsets[65535]));
    lzhhost::RowBuilder restRows;
    lzhhost::Archive second(library, rest, restRows);
    EXPECT_EQ(second.List().answer, 0);
    ASSERT_EQ(restRows.rows().size(), 100000u - 65535u);
    EXPECT_EQ(lzhhost::StoredBytes(restRows.rows()[0].name), "m065535");

    // lzh lists and tests it whole that way, and reaches every member.
    Outcome list = Lzh({"list", archive.string()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_TRUE(list.out.ends_with("  100000 members\n")) << Lines(list.out).back();
    EXPECT_NE(list.out.find("  m065535\n"), std::string::npos);
    Outcome names = Lzh({"list", "-1", archive.string()});
    EXPECT_EQ(Lines(names.out).size(), 100000u);
    EXPECT_EQ(Lines(names.out).back(), "m099999");
    Outcome tested = Lzh({"test", archive.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_TRUE(tested.out.ends_with(": 100000 tested, all ok\n")) << Lines(tested.out).back();
    Outcome cat = Lzh({"cat", archive.string(), "m000002", "m070000", "m099999"});
    EXPECT_EQ(cat.exitCode, 0) << cat.err;
    EXPECT_EQ(cat.out, "27000099999");
    const fs::path target = work.path() / "out";
    Outcome extracted = Lzh({"x", "-q", "-C", target.string(), archive.string(), "m09999?", "m00000?"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(FilesUnder(target).size(), 20u);
    EXPECT_EQ(Slurp(target / "m099990"), "99990");
    EXPECT_EQ(Slurp(target / "m000007"), "7");
}

// One number `lzh list --json` gives for each of the archive's members.
std::vector<size_t> MemberNumbers(const std::string& archive, const std::string& field) {
    const std::string json = Lzh({"list", "--json", archive}).out;
    const std::string key = "\"" + field + "\":";
    std::vector<size_t> numbers;
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        numbers.push_back(std::stoul(json.substr(at + key.size())));
    return numbers;
}

// A reader takes a header too short to read for the archive's end; an
// archive cut there, or inside the last member's data, still fails, saying
// what became of it, in every header level.  So does one cut inside the
// extended headers, which the filter still lists a member for.  One that
// ends whole, without its end mark or with padding after it, does not.
TEST(LzhTest, AnArchiveCutShortFailsWhereverTheCutFalls) {
    TempDir dir;
    for (const std::string name : {"lh5-level0.lzh", "lh5-level1.lzh", "lh5-level2.lzh", "lh5-level3.lzh"}) {
        const std::string archive = kCorpus + "/" + name;
        const std::string bytes = Slurp(archive);
        const std::vector<size_t> headers = MemberNumbers(archive, "header_offset");
        ASSERT_GE(headers.size(), 3u) << name;
        const size_t second = headers[1];
        const size_t secondData = headers[2] - MemberNumbers(archive, "packed_size").at(1);
        struct Cut {
            std::string what;
            std::string bytes;
            std::string failure;  // in the message; empty for an archive that is whole
        };
        const std::string inHeader = "archive cut short: the member header at offset " + std::to_string(second);
        const std::vector<Cut> cuts = {
            {"1 byte into a header", bytes.substr(0, second + 1), inHeader},
            {"2 bytes into a header", bytes.substr(0, second + 2), inHeader},
            {"3 bytes into a header", bytes.substr(0, second + 3), inHeader},
            {"10 bytes into a header", bytes.substr(0, second + 10), inHeader},
            {"21 bytes into a header", bytes.substr(0, second + 21), inHeader},
            {"2 bytes before a member's data", bytes.substr(0, secondData - 2), inHeader},
            {"inside the last member's data", bytes.substr(0, headers[2] - 5),
             "archive cut short: the last member's data runs past the end of the file"},
            {"at a member's end", bytes.substr(0, second), ""},
            {"whole", bytes, ""},
            {"whole, then padding", bytes + std::string(100, '\x1A'), ""},
        };
        for (const Cut& cut : cuts) {
            const fs::path path = WriteBytes(dir.path() / "cut.lzh", cut.bytes);
            for (const char* command : {"test", "list"}) {
                Outcome o = Lzh({command, path.string()});
                const std::string where = name + ", " + cut.what + ", " + command + ": ";
                EXPECT_EQ(o.exitCode, cut.failure.empty() ? 0 : 1) << where << o.out << o.err;
                // Where the filter finds a header it can read part of
                // damaged (a level-3 one), it says so itself.
                const bool said = o.err.find(cut.failure) != std::string::npos ||
                                  o.err.find(": damaged archive: ") != std::string::npos;
                if (cut.failure.empty())
                    EXPECT_EQ(o.err, "") << where;
                else
                    EXPECT_TRUE(said) << where << o.err;
            }
            // Nothing of the member cut in its header reaches the disk.
            if (cut.failure == inHeader) {
                TempDir into;
                EXPECT_EQ(Lzh({"x", "-C", into.path().string(), path.string()}).exitCode, 1)
                    << name << ", " << cut.what;
                std::vector<std::string> made;
                for (const auto& entry : fs::recursive_directory_iterator(into.path()))
                    made.push_back(entry.path().lexically_relative(into.path()).string());
                EXPECT_EQ(made, std::vector<std::string>{"readme.txt"}) << name << ", " << cut.what;
            }
        }
    }
}

TEST(LzhTest, MemoryStaysTheSameAsArchivesGrow) {
    TempDir dir;
    const long small = PeakOfLzhTest(ManyMembers(dir.path() / "2000.lzh", 2000), dir.path());
    const long large = PeakOfLzhTest(ManyMembers(dir.path() / "40000.lzh", 40000), dir.path());
    EXPECT_GT(small, 0);
    // Twenty times the members: a few MB more at most.
    EXPECT_LT(large - small, 3 * 1024) << small << " KiB for 2,000 members, " << large << " KiB for 40,000";
}

TEST(LzhTest, EachMembersLineAppearsWhenItIsDone) {
    // A small member, then 3 GiB of sparse zeros: the first one's line is
    // out while the second is still being checked, though standard output
    // is a file.
    TempDir work;
    const fs::path archive = work.path() / "two.lzh";
    const uint32_t big = 3u << 30;
    std::ofstream(archive, std::ios::binary)
        << StoredHeader("first.txt", 1, Crc16("x")) + "x" + StoredHeader("big.bin", big, 0);
    fs::resize_file(archive, fs::file_size(archive) + big + 1);
    TempDir outputs;
    const pid_t child = Start({"test", archive.string()}, outputs.path());
    bool seen = false, running = true;
    for (int i = 0; i < 20000 && !seen && running; ++i) {
        seen = Slurp(outputs.path() / "stdout") == "ok       first.txt\n";
        siginfo_t info{};
        running = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(running);
    kill(child, SIGINT);
    Outcome o = Finish(child, outputs.path());
    EXPECT_EQ(o.exitCode, 130);
    EXPECT_EQ(o.out, "ok       first.txt\nFAILED   big.bin: cancelled\n" + archive.string() +
                         ": 2 tested, 1 failed, interrupted\n");
}

TEST(LzhTest, AMemberWithoutADateIsShownUndatedAndKeepsItsExtractionTime) {
    // PMarc stores a DOS date and time of 0.
    const std::string archive = kCorpus + "/realworld/pmarc124/pm0.pma";
    Outcome listed = Lzh({"list", archive});
    EXPECT_NE(listed.out.find("  -                    generic     GPL-2.GZ\n"), std::string::npos) << listed.out;
    Outcome json = Lzh({"list", "--json", archive});
    EXPECT_NE(json.out.find("\"modified\":null"), std::string::npos) << json.out;

    // Dates that name no moment: month 0 (a PMarc archive found in the
    // wild), February 30th, hour 24, month 13.
    TempDir work;
    for (const uint32_t dos : {manifest::DosValue(1981, 0, 1, 0, 32, 6), manifest::DosValue(2001, 2, 30, 12, 0, 0),
                               manifest::DosValue(2001, 5, 5, 24, 0, 0), manifest::DosValue(2001, 13, 1, 0, 0, 0)}) {
        SCOPED_TRACE(dos);
        std::string header = StoredHeader("odd.txt", 1, Crc16("x"));
        for (size_t i = 0; i < 4; ++i) header[15 + i] = char(dos >> (8 * i) & 0xFF);
        unsigned sum = 0;
        for (size_t i = 2; i < header.size(); ++i) sum += static_cast<unsigned char>(header[i]);
        header[1] = char(sum & 0xFF);
        const fs::path odd = WriteBytes(work.path() / "odd.lzh", header + "x" + '\0');
        EXPECT_NE(Lzh({"list", odd.string()}).out.find("  -                    generic     odd.txt\n"),
                  std::string::npos);
        EXPECT_NE(Lzh({"list", "--json", odd.string()}).out.find("\"modified\":null"), std::string::npos);
        EXPECT_NE(Lzh({"list", "-v", odd.string()}).out.find("  -                          odd.txt\n"),
                  std::string::npos);
        Outcome extracted = Lzh({"x", "-C", (work.path() / "out").string(), "-f", odd.string()});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(extracted.err,
                  "lzh: " + odd.string() + ": odd.txt: the stored date is not valid; modification time not set\n");
    }

    TempDir dir;
    const std::time_t before = std::time(nullptr);
    Outcome extracted = Lzh({"x", "-C", dir.path().string(), archive});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "GPL-2.GZ").c_str(), &st), 0);
    EXPECT_GE(st.st_mtime, before - 1);
}

}  // namespace
