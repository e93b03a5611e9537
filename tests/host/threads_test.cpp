// Many filter instances at once, one archive and one stream each, listing
// and extracting on their own threads: every result equals the one the
// same work gives on one thread.  Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "damaged_archives.h"
#include "library.h"
#include "lzh_cli.h"
#include "row_builder.h"
#include "sample_content.h"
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
