// Block Huffman decoder (-lh4- to -lh7-) over the corpus's real members,
// driven directly over their packed bytes: each decodes to its CRC-16,
// LHARK's data under -lh7- is refused, and single-bit flips never take
// decoding outside the arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "format/crc16.h"

namespace {

using block_fixture::BlockRun;
using block_fixture::DecodeMember;
using block_fixture::FindMethod;
using block_fixture::Method;

struct CorpusMember {
    std::string archive;
    const Method* method;
    uint32_t packedSize, unpackedSize, dataOffset;
    uint16_t crc;
};

// The block-Huffman members of the corpus; the damaged-* archives' rows
// describe the undamaged original and are left out.
std::vector<CorpusMember> BlockHuffmanMembers() {
    std::ifstream manifest(std::string(LZHF_TEST_DATA) + "/corpus/MANIFEST.tsv");
    std::vector<CorpusMember> members;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
        if (f.size() < 15 || f[0].rfind("damaged-", 0) == 0) continue;
        const Method* method = FindMethod(f[6]);
        if (method == nullptr) continue;
        members.push_back({f[0], method, static_cast<uint32_t>(std::stoul(f[9])),
                           static_cast<uint32_t>(std::stoul(f[10])), static_cast<uint32_t>(std::stoul(f[12])),
                           static_cast<uint16_t>(std::stoul(f[14], nullptr, 16))});
    }
    return members;
}

// The packed bytes from dataOffset on.  In level-1 rows packedSize also
// counts the extended headers before the data, so the last member's bytes
// may end early; the members never need those extra bytes.
std::vector<uint8_t> PackedData(const CorpusMember& m) {
    std::ifstream file(std::string(LZHF_TEST_DATA) + "/corpus/" + m.archive, std::ios::binary);
    std::vector<uint8_t> bytes(m.packedSize);
    file.seekg(m.dataOffset);
    file.read(reinterpret_cast<char*>(bytes.data()), m.packedSize);
    bytes.resize(static_cast<size_t>(file.gcount()));
    EXPECT_GT(bytes.size() + 16, m.packedSize) << m.archive;
    return bytes;
}

TEST(BlockHuffmanCorpus, EveryMemberDecodesToItsCrc) {
    const std::vector<CorpusMember> members = BlockHuffmanMembers();
    ASSERT_GE(members.size(), 100u);
    int mostBlocks = 0;
    for (const CorpusMember& m : members) {
        SCOPED_TRACE(m.archive + " " + m.method->id + " at " + std::to_string(m.dataOffset));
        BlockRun d(m.method->row, PackedData(m));
        int blocks = 0;
        const std::vector<uint8_t> out = DecodeMember(d, m.unpackedSize, &blocks);
        mostBlocks = std::max(mostBlocks, blocks);
        EXPECT_FALSE(d.Damaged());
        ASSERT_GE(out.size(), m.unpackedSize);
        EXPECT_EQ(lzhf::format::UpdateCrc16(0, out.data(), m.unpackedSize), m.crc);
    }
    EXPECT_GT(mostBlocks, 1);  // members of many blocks are among them
}

// LHARK writes its own format under the name -lh7-.  Its first block header
// reads as a sound one; the symbols after it go astray, and the header of
// the second block is refused.
TEST(BlockHuffmanCorpus, LharkDataIsRefusedAtItsSecondHeader) {
    const CorpusMember lhark{"realworld/lhark04d/lh7.lzh", FindMethod("-lh7-"), 6798, 18092, 32, 0};
    BlockRun d(lhark.method->row, PackedData(lhark));
    int blocks = 0;
    const std::vector<uint8_t> out = DecodeMember(d, 18092, &blocks);
    EXPECT_TRUE(d.Damaged());
    EXPECT_EQ(blocks, 2);
    EXPECT_LT(out.size(), 18092u);
}

// Single-bit flips all through real members: decoding ends (at its size or
// at refused damage) and stays inside every array.  Whether wrong bytes are
// refused is the driver's CRC check.
TEST(BlockHuffmanCorpus, FlippedBitsNeverLeaveTheArrays) {
    int refused = 0, flips = 0;
    for (const CorpusMember& m : BlockHuffmanMembers()) {
        if (m.archive != "lh5-level1.lzh" && m.archive != "lh7-level2.lzh" && m.archive != "lh4-level2.lzh" &&
            m.archive != "lh5-level2-sizes-64k.lzh")
            continue;
        const std::vector<uint8_t> packed = PackedData(m);
        const uint32_t bits = static_cast<uint32_t>(packed.size()) * 8;
        const uint32_t stride = bits > 100000 ? 499 : bits > 4000 ? 13 : 1;
        for (uint32_t bit = 0; bit < bits; bit += stride) {
            std::vector<uint8_t> damaged = packed;
            damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
            BlockRun d(m.method->row, damaged);
            const std::vector<uint8_t> out = DecodeMember(d, m.unpackedSize);
            ++flips;
            if (d.Damaged())
                ++refused;
            else
                EXPECT_GE(out.size(), m.unpackedSize);
        }
    }
    EXPECT_GT(flips, 1000);
    EXPECT_GT(refused, 0);
    RecordProperty("flips", flips);
    RecordProperty("refused", refused);
}


}  // namespace
