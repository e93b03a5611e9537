// Long -lh1-, -lh2- and -lh3- members through the loaded library: enough symbols
// to halve the adaptive tree, several static-tree blocks, and a -lh3-
// member cancelled inside a block followed by the next member.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adaptive_sample.h"
#include "archive.h"
#include "library.h"
#include "row_builder.h"
#include "sinks.h"
#include "streams.h"

namespace {

std::string Adaptive(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/adaptive/" + name; }

class AdaptiveCorpus : public testing::Test {
protected:
    lzhhost::Library library{LZHF_LIBRARY_PATH};
};

// An archive opened and listed, as a host does before extracting.
struct Listed {
    lzhhost::FileStream stream;
    lzhhost::RowBuilder routines;
    lzhhost::Archive archive;
    Listed(const lzhhost::Library& library, const std::string& name)
        : stream(Adaptive(name)), archive(library, stream, routines) {
        EXPECT_EQ(archive.openAnswer(), 0);
        archive.List();
    }
    // Extracts member `index` and compares it with the sample it was made from.
    void ExpectMember(uint32_t index, uint32_t size, uint32_t seed) {
        lzhhost::MemorySink sink;
        EXPECT_EQ(archive.Extract(index, sink).resultWord, 0) << "member " << index;
        EXPECT_TRUE(sink.bytes() == sample::MixedSample(size, seed)) << "member " << index;
    }
};

TEST_F(AdaptiveCorpus, Lh1MemberOutlastsTwoTreeRebuilds) {
    Listed(library, "lh1-rebuilds.lzh").ExpectMember(0, 100000, 6);
}

// Past the position tree's growth, and past two halvings of the symbol tree.
TEST_F(AdaptiveCorpus, Lh2MemberOutlastsTwoTreeRebuilds) {
    Listed(library, "lh2-rebuilds.lzh").ExpectMember(0, 100000, 6);
}

TEST_F(AdaptiveCorpus, Lh3MembersOfSeveralBlocks) {
    Listed listed(library, "lh3-blocks.lzh");
    listed.ExpectMember(0, 100000, 6);
    listed.ExpectMember(1, 30000, 7);
}

// A cancel leaves the first member inside a block; the next member must
// read its own first block header instead of the old block's tables.
TEST_F(AdaptiveCorpus, Lh3MemberAfterACancelledOneStartsItsOwnBlock) {
    Listed listed(library, "lh3-blocks.lzh");
    lzhhost::MemorySink cancelled;
    EXPECT_EQ(listed.archive.Extract(0, cancelled, [](uint32_t) { return true; }).resultWord, 1);
    EXPECT_EQ(cancelled.bytes().size(), 8192u);
    listed.ExpectMember(1, 30000, 7);
}

}  // namespace
