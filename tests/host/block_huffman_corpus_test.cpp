// Block Huffman members of real archives through the loaded library:
// LHARK's -lh7- (another code under the same name) and -lhx- with its
// 512 KiB window decode to their manifest bytes; members with damaged
// blocks end with result 1, never with wrong bytes reported as delivered.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "library.h"
#include "row_builder.h"
#include "sha256.h"
#include "sinks.h"
#include "streams.h"

namespace {

std::string Corpus(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/corpus/" + name; }

struct Extraction {
    uint16_t result;
    std::vector<uint8_t> bytes;
};

Extraction ExtractMember(const lzhhost::Library& library, std::vector<uint8_t> archive, uint32_t index) {
    lzhhost::MemoryStream stream(std::move(archive));
    lzhhost::RowBuilder routines;
    lzhhost::Archive a(library, stream, routines);
    if (a.openAnswer() != 0) return {0xFFFF, {}};
    a.List();
    lzhhost::MemorySink sink;
    const lzhhost::ExtractResult r = a.Extract(index, sink);
    return {r.resultWord, sink.bytes()};
}

class BlockHuffmanCorpus : public testing::Test {
protected:
    lzhhost::Library library{LZHF_LIBRARY_PATH};
};

// Both hold the same 18092-byte text.
constexpr const char* kGpl2Sha256 = "8177f97513213526df2cf6184d8ff986c675afb514d4e68a404010521b880643";

TEST_F(BlockHuffmanCorpus, LharkAndLhxMembersDecodeToTheirBytes) {
    for (const char* name :
         {"realworld/lhark04d/lh7.lzh", "realworld/unlha32/h2_lhx.lzh", "realworld/lhark04d/lh5.lzh"}) {
        const Extraction e = ExtractMember(library, lzhhost::ReadFile(Corpus(name)), 0);
        EXPECT_EQ(e.result, 0) << name;
        EXPECT_EQ(e.bytes.size(), 18092u) << name;
        EXPECT_EQ(Sha256::Hex(e.bytes), kGpl2Sha256) << name;
    }
}

// LHARK is told by its header alone (-lh7-, level 1, OS byte 0x20): with
// another OS byte the same data is plain -lh7-, which it is not, and fails.
TEST_F(BlockHuffmanCorpus, AnLh7MemberWithAnotherOsByteIsNotLhark) {
    std::vector<uint8_t> archive = lzhhost::ReadFile(Corpus("realworld/lhark04d/lh7.lzh"));
    const size_t osAt = 22 + archive[21] + 2;  // after the name and the CRC
    ASSERT_EQ(archive[osAt], 0x20);
    archive[osAt] = 'M';
    archive[1] = static_cast<uint8_t>(archive[1] - 0x20 + 'M');  // the header sum
    const Extraction e = ExtractMember(library, archive, 0);
    EXPECT_EQ(e.result, 1);
    EXPECT_TRUE(e.bytes.empty()) << "the damage shows before the 64 KB window first fills";
}

// Single-bit flips in the packed data of multi-block members: every bit of
// the first block header's region, and a spread over the rest.  Each
// extraction ends with result 1, or with result 0 and exactly the intact
// bytes (a flip in bits no code uses changes nothing).
TEST_F(BlockHuffmanCorpus, FlippedBitsEndWithResultOneOrTheIntactBytes) {
    struct Member {
        const char* archive;
        uint32_t dataOffset, packedSize;
    } members[] = {
        {"lh5-level2-sizes-64k.lzh", 45, 26093},   // three blocks
        {"lh7-level2-window-64k.lzh", 45, 23847},  // two blocks
        {"lh6-level2-window-32k.lzh", 45, 12889},  // two blocks
        {"lh4-level1.lzh", 42, 2466},
    };
    std::mt19937 random(45);
    int refused = 0;
    for (const Member& m : members) {
        SCOPED_TRACE(m.archive);
        const std::vector<uint8_t> archive = lzhhost::ReadFile(Corpus(m.archive));
        const Extraction intact = ExtractMember(library, archive, 0);
        ASSERT_EQ(intact.result, 0);

        std::vector<uint32_t> bits;
        for (uint32_t bit = 0; bit < 40 * 8; ++bit) bits.push_back(bit);
        for (int i = 0; i < 120; ++i) bits.push_back(static_cast<uint32_t>(random() % (m.packedSize * 8)));
        for (uint32_t bit : bits) {
            std::vector<uint8_t> damaged = archive;
            damaged[m.dataOffset + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            const Extraction e = ExtractMember(library, damaged, 0);
            ASSERT_TRUE(e.result == 0 || e.result == 1) << "bit " << bit;
            if (e.result == 0) {
                EXPECT_EQ(e.bytes, intact.bytes) << "bit " << bit;
            } else {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 1000);
}

}  // namespace
