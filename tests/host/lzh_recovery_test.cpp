// lzh past damage: every damaged copy of tests/data/damaged, each kind of
// damage over real archives, listed, extracted and tested, with and
// without recovery; an archive stored as a member, whole and with the
// damage just before it.
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "damaged_copies.h"
#include "lzh_cli.h"

namespace {

using namespace lzhcli;
using damaged_copies::State;

const std::string kDamaged = std::string(LZHF_TEST_DATA) + "/damaged/";

std::vector<uint64_t> Numbers(const std::string& text, const std::string& field) {
    std::vector<uint64_t> numbers;
    const std::regex pattern("\"" + field + "\":([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        numbers.push_back(std::stoull((*it)[1]));
    return numbers;
}

// The offsets of the damaged regions a JSON listing gives.
std::vector<uint64_t> RegionOffsets(const std::string& json) {
    const size_t at = json.find("\"damaged_regions\":[");
    return at == std::string::npos ? std::vector<uint64_t>{} : Numbers(json.substr(at), "offset");
}

// Whether a line of `text` names `name`, or gives an offset inside `region`
// (its end included): how a reader tells which member or bytes it means.
bool Names(const std::string& text, const std::string& name, const damaged_copies::Region& region) {
    if (text.find(": " + name + ": ") != std::string::npos || text.find("of " + name + " ") != std::string::npos)
        return true;
    for (uint64_t offset : Numbers(std::regex_replace(text, std::regex("offset "), "\"offset\":"), "offset"))
        if (offset >= region.offset && offset <= region.end()) return true;
    return false;
}

const damaged_copies::Region* RegionOf(const damaged_copies::Copy& copy, uint64_t offset) {
    for (const damaged_copies::Region& r : copy.regions)
        if (offset >= r.offset && offset < r.end()) return &r;
    return nullptr;
}

TEST(LzhRecovery, EveryIntactMemberComesBackAndEveryDamageIsSaid) {
    const std::vector<damaged_copies::Copy> copies = damaged_copies::Read(LZHF_TEST_DATA);
    ASSERT_GT(copies.size(), 50u);
    for (const damaged_copies::Copy& copy : copies) {
        SCOPED_TRACE(copy.file + ": " + copy.note);
        const std::string path = kDamaged + copy.file;
        // Changed data leaves every header whole: only the member's own
        // check fails, which listing does not make.
        const bool headersWhole = copy.kind == "data-flipped";
        const std::vector<damaged_copies::Region> regions = headersWhole ? std::vector<damaged_copies::Region>{}
                                                                         : copy.regions;

        const Outcome listed = Lzh({"list", "--json", path});
        EXPECT_EQ(listed.exitCode, regions.empty() ? 0 : 1) << listed.err;
        std::set<uint64_t> members;
        for (const damaged_copies::Member& m : copy.members)
            if (m.offset) members.insert(*m.offset);
        // Nothing is listed that is no member.
        for (uint64_t offset : Numbers(listed.out, "header_offset")) EXPECT_TRUE(members.count(offset)) << offset;
        // Each region once, where the damage is; the intact members after
        // one are marked as recovered after it.
        const std::vector<uint64_t> said = RegionOffsets(listed.out);
        ASSERT_EQ(said.size(), regions.size()) << listed.out;
        for (size_t i = 0; i < said.size(); ++i) {
            EXPECT_GE(said[i], regions[i].offset);
            EXPECT_LE(said[i], regions[i].end());
        }
        for (const damaged_copies::Member& m : copy.members) {
            if (m.state != State::Intact) continue;
            const bool recovered = std::any_of(regions.begin(), regions.end(),
                                               [&](const damaged_copies::Region& r) { return r.end() <= *m.offset; });
            EXPECT_NE(listed.out.find("\"header_offset\":" + std::to_string(*m.offset) +
                                      ",\"recovered\":" + (recovered ? "true" : "false")),
                      std::string::npos)
                << m.name;
        }

        // Extracted: every intact member with its own bytes, nothing else
        // under a member's name, every damaged member or its region said.
        TempDir into;
        const Outcome extracted = Lzh({"x", "-C", into.path().string(), path});
        EXPECT_EQ(extracted.exitCode, copy.exitStatus) << extracted.err;
        for (const damaged_copies::Member& m : copy.members) {
            if (m.sha256 == "-") continue;
            const fs::path file = into.path() / m.name;
            if (m.state == State::Intact) {
                EXPECT_TRUE(fs::exists(file)) << m.name;
            }
            if (fs::exists(file)) {
                EXPECT_EQ(Sha256(file), m.sha256) << m.name;
            }
            if (m.state == State::Header || m.state == State::Data) {
                EXPECT_TRUE(Names(extracted.err, m.name, *RegionOf(copy, *m.offset))) << m.name << extracted.err;
            }
        }

        // Without recovery the run stops at the first damage, and fails.
        const Outcome stopped = Lzh({"test", "--no-recover", path});
        EXPECT_EQ(stopped.exitCode, copy.exitStatus) << stopped.err;
        for (const damaged_copies::Member& m : copy.members) {
            if (!regions.empty() && m.offset && *m.offset >= regions.front().end()) {
                EXPECT_EQ(stopped.out.find("ok       " + m.name + "\n"), std::string::npos) << m.name;
            }
        }
    }
}

// An outer archive whose second member, stored, is a whole archive of six
// members (see tests/data/nested/README.md).
const std::string kStoredArchive = std::string(LZHF_TEST_DATA) + "/nested/stored-archive.lzh";

TEST(LzhRecovery, AnArchiveStoredAsAMemberListsAsItIs) {
    const Outcome listed = Lzh({"list", "--json", kStoredArchive});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(Numbers(listed.out, "header_offset"), (std::vector<uint64_t>{0, 1525, 6474}));
    EXPECT_EQ(listed.out.find("\"recovered\":true"), std::string::npos);
    EXPECT_TRUE(listed.out.ends_with(",\"complete\":true,\"damaged_regions\":[]}\n")) << listed.out;
    EXPECT_EQ(Lzh({"test", "-q", kStoredArchive}).exitCode, 0);
}

TEST(LzhRecovery, DamageJustBeforeAStoredArchiveGivesBackItsMembers) {
    // The stored member's header loses its method: the scan finds the
    // inner archive's first header in its data and lists the inner members
    // as recovered; after their end mark, the outer archive's last member
    // follows the end of the archive.
    std::string bytes = Slurp(kStoredArchive);
    bytes.replace(1525 + 2, 5, "XXXXX");
    TempDir work;
    const fs::path file = WriteBytes(work.path() / "damaged.lzh", bytes);
    const Outcome listed = Lzh({"list", "-1", file.string()});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.out,
              "first.txt\nreadme.txt\ndata/table.bin\nzeros.dat\nnoise.bin\none.txt\nempty.txt\nlast.txt\n");
    EXPECT_EQ(listed.err, "lzh: " + file.string() +
                              ": damaged region at offset 1525 (41 bytes skipped); listing resumed at member 2\n"
                              "lzh: " +
                              file.string() +
                              ": damaged region at offset 6473 (1 byte skipped): members follow the end of the "
                              "archive; listing resumed at member 8\n");
    const Outcome tested = Lzh({"test", "-q", file.string()});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.out, "");
}

// The offsets of a corpus archive's members, by the manifest.
uint64_t ManifestNumber(const std::string& archive, size_t member, const std::string& column) {
    return std::stoull(InManifest(manifest::Read(kCorpus), archive).members.at(member)[column]);
}

TEST(LzhRecovery, KeepDamagedWritesWhatDecodedBeforeTheDamageAsItsOwnFile) {
    TempDir work;
    const fs::path sound = work.path() / "sound";
    ASSERT_EQ(Lzh({"x", "-q", "-C", sound.string(), kCorpus + "/lh5-level1-mixed-1mb.lzh"}).exitCode, 0);
    const std::string contents = Slurp(sound / "mixed.bin");

    // A megabyte member cut short by the file: what decoded before its data
    // ran out is its contents' beginning.
    const std::string archive = Slurp(kCorpus + "/lh5-level1-mixed-1mb.lzh");
    const fs::path cut = WriteBytes(work.path() / "cut.lzh", archive.substr(0, 300000));
    const fs::path plain = work.path() / "plain", kept = work.path() / "kept";
    EXPECT_EQ(Lzh({"x", "-q", "-C", plain.string(), cut.string()}).exitCode, 1);
    EXPECT_EQ(FilesUnder(plain), std::vector<fs::path>{});
    const Outcome keeping = Lzh({"x", "-q", "--keep-damaged", "-C", kept.string(), cut.string()});
    EXPECT_EQ(keeping.exitCode, 1);
    EXPECT_EQ(FilesUnder(kept), std::vector<fs::path>{"mixed.bin.damaged"});
    const std::string salvaged = Slurp(kept / "mixed.bin.damaged");
    EXPECT_GT(salvaged.size(), contents.size() / 2);
    EXPECT_LT(salvaged.size(), contents.size());
    EXPECT_EQ(salvaged, contents.substr(0, salvaged.size()));
    EXPECT_NE(keeping.err.find(": mixed.bin: damaged data: the contents do not check out (-lh5-); its first " +
                               std::to_string(salvaged.size()) +
                               " bytes, decoded before the damage, kept as mixed.bin.damaged\n"),
              std::string::npos)
        << keeping.err;

    // A stored member whose one byte changed fails only its CRC: all of it
    // is kept, beside the members that check out under their own names.
    std::string flipped = Slurp(kCorpus + "/lh0-level1.lzh");
    const uint64_t at = ManifestNumber("lh0-level1.lzh", 0, "data_offset") + 1000;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    const fs::path changed = WriteBytes(work.path() / "changed.lzh", flipped);
    const fs::path all = work.path() / "all";
    EXPECT_EQ(Lzh({"x", "-q", "--keep-damaged", "-C", all.string(), changed.string()}).exitCode, 1);
    const fs::path soundStored = work.path() / "stored";
    ASSERT_EQ(Lzh({"x", "-q", "-C", soundStored.string(), kCorpus + "/lh0-level1.lzh"}).exitCode, 0);
    std::vector<fs::path> expected = FilesUnder(soundStored);
    std::replace(expected.begin(), expected.end(), fs::path("readme.txt"), fs::path("readme.txt.damaged"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(all), expected);
    std::string readme = Slurp(soundStored / "readme.txt");
    readme[1000] = static_cast<char>(readme[1000] ^ 0x55);
    EXPECT_EQ(Slurp(all / "readme.txt.damaged"), readme);

    // A file of that name is not replaced without -f.
    const Outcome again = Lzh({"x", "-q", "--keep-damaged", "-C", all.string(), changed.string()});
    EXPECT_NE(again.err.find("readme.txt: damaged data: the contents do not check out (-lh0-); all 6000 bytes of "
                             "it, decoded, not kept as readme.txt.damaged: already exists"),
              std::string::npos)
        << again.err;
}

}  // namespace
