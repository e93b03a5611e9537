// Many filter instances at once, one archive and one stream each, listing
// and extracting on their own threads: every result equals the one the
// same work gives on one thread.  Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "archive_view.h"
#include "damaged_archives.h"
#include "library.h"
#include "lzh_cli.h"
#include "names.h"
#include "row_builder.h"
#include "sample_content.h"
#include "sha256.h"
#include "sinks.h"
#include "streams.h"
#include "texts.h"

namespace {

const lzhhost::Library& FilterLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

// Everything a host can tell about one archive: the listing's rows and
// answer, and per member its result word, byte count and a digest of the
// bytes.
std::string Observe(const std::vector<uint8_t>& bytes) {
    lzhhost::MemoryStream stream(bytes);
    lzhhost::RowBuilder routines;
    lzhhost::Archive archive(FilterLibrary(), stream, routines);
    std::string seen = "open " + std::to_string(archive.openAnswer());
    if (archive.openAnswer() != LZHF_OPEN_OK) return seen;
    const lzhhost::ListResult listed = archive.List();
    seen += " list " + std::to_string(listed.answer) + (listed.ended ? " ended" : "") + " aborts " +
            std::to_string(routines.aborts());
    for (size_t i = 0; i < routines.rows().size(); ++i) {
        const lzhhost::Row& row = routines.rows()[i];
        lzhhost::MemorySink sink;
        const lzhhost::ExtractResult result = archive.Extract(static_cast<uint32_t>(i), sink);
        uint64_t digest = 1469598103934665603ull;
        for (uint8_t b : sink.bytes()) digest = (digest ^ b) * 1099511628211ull;
        seen += "\n" + lzhhost::StoredBytes(row.name) + " " + std::to_string(row.size) + " " + row.type + " -> " +
                std::to_string(result.resultWord) + " " + std::to_string(sink.bytes().size()) + " " +
                std::to_string(digest) + " progress " + std::to_string(result.progressReports);
    }
    return seen;
}

std::vector<std::vector<uint8_t>> Archives() {
    const std::string data = LZHF_TEST_DATA;
    std::vector<std::vector<uint8_t>> archives;
    for (const char* name :
         {"corpus/lh5-level1-mixed-1mb.lzh", "corpus/lh1-level1.lzh", "corpus/lh7-level2.lzh", "corpus/lzs-level1.lzh",
          "corpus/lz5-level1.lzh", "corpus/lh0-level1-sizes-8k.lzh", "adaptive/lh3-blocks.lzh",
          "corpus/lh6-level2-window-32k.lzh", "corpus/damaged-flipped-byte.lzh", "corpus/damaged-truncated.lzh"})
        archives.push_back(lzhhost::ReadFile(data + "/" + name));
    // Damaged ones, which take the failure paths.
    const std::vector<damaged::Case> table = damaged::Cases(data);
    for (size_t i = 0; i < table.size(); i += 17) archives.push_back(table[i].bytes);
    return archives;
}

TEST(Threads, ManyInstancesAtOnceSeeWhatOneSees) {
    const std::vector<std::vector<uint8_t>> archives = Archives();
    std::vector<std::string> alone;
    for (const auto& bytes : archives) alone.push_back(Observe(bytes));

    constexpr size_t kThreads = 16;
    constexpr size_t kRounds = 2;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another archive, so different ones run
            // side by side.
            for (size_t n = 0; n < kRounds * archives.size(); ++n)
                seen[t].push_back(Observe(archives[(t + n) % archives.size()]));
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < kThreads; ++t)
        for (size_t n = 0; n < seen[t].size(); ++n)
            EXPECT_EQ(seen[t][n], alone[(t + n) % archives.size()]) << "thread " << t << " run " << n;
}

// lzh -j: many small archives (and some that fail) on four threads print
// exactly what one thread prints.
TEST(Threads, LzhJobsPrintWhatOneJobPrints) {
    lzhcli::TempDir work;
    const std::vector<std::vector<uint8_t>> archives = Archives();
    std::vector<std::string> args;
    for (size_t i = 0; i < 300; ++i) {
        const std::vector<uint8_t>& bytes = archives[i % archives.size()];
        const std::string path = (work.path() / ("a" + std::to_string(i) + ".lzh")).string();
        lzhcli::WriteBytes(path, std::string(bytes.begin(), bytes.end()));
        args.push_back(path);
    }
    for (const std::string command : {"test", "list"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> one = {command, "-j1"}, four = {command, "-j4"};
        one.insert(one.end(), args.begin(), args.end());
        four.insert(four.end(), args.begin(), args.end());
        const lzhcli::Outcome alone = lzhcli::Lzh(one), together = lzhcli::Lzh(four);
        EXPECT_EQ(together.exitCode, alone.exitCode);
        EXPECT_EQ(together.out, alone.out);
        EXPECT_EQ(together.err, alone.err);
        EXPECT_GT(std::count(alone.out.begin(), alone.out.end(), '\n'), 300);
    }
}

// One archive of many members: those of several archives one after
// another (each one's end mark left out), some damaged, and each name more
// than once, the last archive cut short.
std::string ManyMembers() {
    const std::string data = LZHF_TEST_DATA;
    std::string joined;
    for (int round = 0; round < 3; ++round) {
        for (const char* name :
             {"corpus/lh5-level2-many-members.lzh", "corpus/lh1-level1.lzh", "corpus/lh7-level2.lzh",
              "corpus/damaged-flipped-byte.lzh", "corpus/lh0-level1-sizes-8k.lzh", "adaptive/lh3-blocks.lzh",
              "corpus/lh5-level1-mixed-1mb.lzh", "corpus/lz5-level1.lzh"}) {
            std::string bytes = lzhcli::Slurp(data + "/" + name);
            if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
            joined += bytes;
        }
    }
    return joined + lzhcli::Slurp(data + "/corpus/damaged-truncated.lzh");
}

// Every entry under `root` with its kind, bits, size, contents and (but
// for what is kept of a damaged member, dated when it was written)
// modification time.
std::string TreeOf(const std::filesystem::path& root) {
    std::string tree;
    for (const std::filesystem::path& relative : lzhcli::FilesUnder(root)) {
        const std::filesystem::path path = root / relative;
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        tree += relative.string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) tree += " " + lzhcli::Sha256(path);
        if (S_ISREG(st.st_mode) && relative.extension() != ".damaged") tree += " " + std::to_string(st.st_mtime);
        tree += "\n";
    }
    return tree;
}

// lzh -j on one archive: its members decode on four threads, and what
// test and extract say and make is what one thread says and makes; a
// member of a name being written waits for it, so that -f and its absence
// meet the same files.
TEST(Threads, LzhJobsOnOneArchiveDoWhatOneJobDoes) {
    lzhcli::TempDir work;
    const std::string archive = lzhcli::WriteBytes(work.path() / "many.lzh", ManyMembers()).string();
    const lzhcli::Outcome alone = lzhcli::Lzh({"test", archive});
    const lzhcli::Outcome together = lzhcli::Lzh({"test", "-j4", archive});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(together.exitCode, alone.exitCode);
    EXPECT_EQ(together.out, alone.out);
    EXPECT_EQ(together.err, alone.err);
    EXPECT_GT(std::count(alone.out.begin(), alone.out.end(), '\n'), 60);

    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-f"}, {"-k", "--junk-paths"}, {"--keep-damaged"}}) {
        SCOPED_TRACE(extra.empty() ? "plain" : extra[0]);
        std::string said[2], made[2];
        int codes[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::filesystem::path into = work.path() / ("x" + std::to_string(k));
            std::filesystem::remove_all(into);
            std::vector<std::string> args = {"extract", k == 0 ? "-j1" : "-j4", "-C", into.string(), archive};
            args.insert(args.end(), extra.begin(), extra.end());
            const lzhcli::Outcome o = lzhcli::Lzh(args);
            codes[k] = o.exitCode;
            said[k] = o.out + o.err;
            // Messages name the target directory, which differs.
            for (size_t at; (at = said[k].find(into.string())) != std::string::npos;)
                said[k].replace(at, into.string().size(), "TARGET");
            made[k] = TreeOf(into);
        }
        EXPECT_EQ(codes[1], codes[0]);
        EXPECT_EQ(said[1], said[0]);
        EXPECT_EQ(made[1], made[0]);
        EXPECT_NE(made[0].find("mixed"), std::string::npos) << made[0];
    }
}

// A member reader lists only the row of the member it is given, from where
// the view's walk listed it: members of every segment, damaged ones among
// them, given in the reverse of their order, extract as the view extracts
// them.
TEST(Threads, MemberReadersTakeMembersInAnyOrder) {
    lzhcli::TempDir work;
    const std::string archive = lzhcli::WriteBytes(work.path() / "many.lzh", ManyMembers()).string();
    lzh::NameDecoder names(std::nullopt);
    lzh::ArchiveView view(FilterLibrary(), archive, names);
    ASSERT_GT(view.damagedRegions().size(), 0u);
    const std::vector<lzh::Member>& members = view.members();
    std::vector<std::string> expected;
    for (const lzh::Member& member : members) {
        lzhhost::MemorySink sink;
        const lzhhost::ExtractResult result = view.Extract(member, sink, {});
        expected.push_back(std::to_string(result.resultWord) + " " + Sha256::Hex(sink.bytes()));
    }
    lzh::MemberReader reader(view);
    size_t listed = 0;
    for (size_t i = members.size(); i-- > 0;) {
        const lzh::Member& member = members[i];
        if (!member.listed) continue;
        ++listed;
        lzhhost::MemorySink sink;
        const lzhhost::ExtractResult result = reader.Extract(member, view.SegmentBase(member), sink, {});
        EXPECT_EQ(std::to_string(result.resultWord) + " " + Sha256::Hex(sink.bytes()), expected[i])
            << lzh::ShownName(member);
    }
    EXPECT_GT(listed, 60u);
}

// lzh create -j: members packed on four threads make the archive one
// thread makes, byte for byte, and say the same.
TEST(Threads, LzhCreateJobsWriteWhatOneJobWrites) {
    lzhcli::TempDir work;
    std::filesystem::create_directories(work.path() / "in");
    for (int i = 0; i < 120; ++i) {
        const testing_support::Content c = testing_support::MixedBytes(size_t(i) * 2500 + 1, uint32_t(i));
        lzhcli::WriteBytes(work.path() / "in" / ("f" + std::to_string(i)), std::string(c.begin(), c.end()));
    }
    std::string archives[2];
    lzhcli::Outcome outcomes[2];
    for (int k = 0; k < 2; ++k) {
        const std::string archive = (work.path() / ("a" + std::to_string(k) + ".lzh")).string();
        outcomes[k] = lzhcli::Lzh({"create", k == 0 ? "-j1" : "-j4", archive, "-C", work.path().string(), "in"});
        archives[k] = lzhcli::Slurp(archive);
    }
    EXPECT_EQ(outcomes[1].exitCode, 0) << outcomes[1].err;
    EXPECT_EQ(outcomes[1].out, outcomes[0].out);
    EXPECT_EQ(archives[1], archives[0]);
    EXPECT_GT(archives[0].size(), 1000u);
}

}  // namespace
