// Bit reader and canonical code tables.
#include <gtest/gtest.h>

#include "../../extract/bit_reader.h"
#include "../../extract/code_table.h"
#include "decoder_fixture.h"

namespace {

using fixture::DecoderInstance;

TEST(BitReader, ShowsSixteenBitsAndRefillsByteWise) {
    DecoderInstance d({0xAB, 0xCD, 0xEF});
    lzhf::ResetBitReader(d.in);
    EXPECT_EQ(d.in->bitBuffer, 0xABCD);
    EXPECT_EQ(d.stream.reads, 2);
    EXPECT_EQ(lzhf::TakeBits(d.in, 4), 0xA);
    EXPECT_EQ(d.in->bitBuffer, 0xBCDE);
    EXPECT_EQ(d.in->pendingByte, 0xF0);
    EXPECT_EQ(d.in->pendingBits, 4);
    EXPECT_EQ(lzhf::TakeBits(d.in, 0), 0);
    EXPECT_EQ(d.stream.reads, 3);
    EXPECT_EQ(lzhf::TakeBits(d.in, 16), 0xBCDE);
    EXPECT_EQ(lzhf::TakeBits(d.in, 4), 0xF);
    EXPECT_EQ(d.in->bitBuffer, 0);
}

TEST(BitReader, NeverReadsPastThePackedSize) {
    DecoderInstance d({0xFF, 0x12, 0x34}, 1);
    lzhf::ResetBitReader(d.in);
    EXPECT_EQ(d.in->bitBuffer, 0xFF00);
    EXPECT_EQ(d.stream.reads, 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lzhf::TakeBits(d.in, 16), i == 0 ? 0xFF00 : 0);
    EXPECT_EQ(d.stream.reads, 1);
}

TEST(BitReader, EndOfStreamInsidePackedSizeSuppliesZero) {
    DecoderInstance d({0x81}, 100);
    lzhf::ResetBitReader(d.in);
    EXPECT_EQ(d.in->bitBuffer, 0x8100);
    EXPECT_EQ(lzhf::TakeBits(d.in, 16), 0x8100);
    EXPECT_EQ(d.in->bitBuffer, 0);
}

struct TableCase {
    std::vector<uint8_t> lengths;
    uint16_t tableBits;
};

// Decodes every code of a built table by walking it bit by bit and checks
// that each symbol comes back with exactly its canonical code.
TEST(CodeTable, CanonicalCodesDecodeThroughTableAndTree) {
    const TableCase cases[] = {
        {{1, 1}, 8},
        {{1, 9, 9}, 8},
        {{2, 2, 3, 3, 3, 4, 4}, 8},
        {{3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 8},
        {{16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 12},
    };
    for (const TableCase& c : cases) {
        DecoderInstance d({});
        uint16_t table[4096];
        const auto alphabet = static_cast<int16_t>(c.lengths.size());
        ASSERT_TRUE(lzhf::BuildCodeTable(d.in, alphabet, c.lengths.data(), c.tableBits, table));
        uint32_t code = 0;
        uint32_t previousLength = 0;
        // Canonical order: by length, then by symbol.
        for (uint32_t length = 1; length <= 16; ++length) {
            for (size_t s = 0; s < c.lengths.size(); ++s) {
                if (c.lengths[s] != length) continue;
                code <<= (length - previousLength);
                previousLength = length;
                uint16_t aligned = static_cast<uint16_t>(code << (16 - length));
                uint16_t j = table[aligned >> (16 - c.tableBits)];
                if (length > c.tableBits) {
                    j = lzhf::WalkOverflowTree(d.in, j, static_cast<uint16_t>(aligned << c.tableBits), 0x8000,
                                               static_cast<uint16_t>(alphabet));
                }
                EXPECT_EQ(j, s) << "length " << length;
                ++code;
            }
        }
        EXPECT_EQ(d.in->errorFlag, 0);
    }
}

TEST(CodeTable, ShortCodesFillRunsAndUnusedEntriesReadZero) {
    DecoderInstance d({});
    uint16_t table[256];
    const uint8_t halves[] = {1, 1};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 2, halves, 8, table));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 128 ? 0 : 1);

    const uint8_t longPair[] = {1, 9, 9};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 3, longPair, 8, table));
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[127], 0);
    EXPECT_EQ(table[128], 3);
    EXPECT_EQ(d.in->views.leftChild[3], 1);
    EXPECT_EQ(d.in->views.rightChild[3], 2);
    for (int i = 129; i < 256; ++i) EXPECT_EQ(table[i], 0);

    for (uint16_t& entry : table) entry = 0x7777;
    const uint8_t single[] = {0, 1, 0};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 3, single, 8, table));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 128 ? 1 : 0);
}

TEST(CodeTable, CodesThatAreAllLongStartFromACleanTable) {
    DecoderInstance d({});
    uint16_t table[256];
    for (uint16_t& entry : table) entry = 0x7777;  // stale contents of an earlier build
    const uint8_t lengths[] = {9, 9, 10, 10};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 4, lengths, 8, table));
    EXPECT_EQ(d.in->errorFlag, 0);
    EXPECT_EQ(table[0], 4);
    EXPECT_EQ(table[1], 5);
    EXPECT_EQ(d.in->views.leftChild[4], 0);
    EXPECT_EQ(d.in->views.rightChild[4], 1);
    for (int i = 2; i < 256; ++i) EXPECT_EQ(table[i], 0);
}

// Old contents (an earlier block's, or memory never written) must not
// decode as this set's codes.
TEST(CodeTable, AllZeroLengthsMakeEveryLookupDamaged) {
    DecoderInstance d({});
    uint16_t table[256];
    for (uint16_t& entry : table) entry = 42;
    const uint8_t none[5] = {};
    EXPECT_TRUE(lzhf::BuildCodeTable(d.in, 5, none, 8, table));
    EXPECT_EQ(d.in->errorFlag, 0);
    for (uint16_t entry : table) ASSERT_EQ(entry, lzhf::kNoCodeEntry);
    EXPECT_EQ(lzhf::WalkOverflowTree(d.in, table[0], 0, 0x80, 5), 0);
    EXPECT_EQ(d.in->errorFlag, 1);
}

TEST(CodeTable, DamagedLengthsAreRefusedWithoutWritingOutside) {
    const std::vector<uint8_t> damaged[] = {
        {17, 1},                // a length above 16
        {20, 20, 20},
        {1, 1, 1},              // over-subscribed
        {1, 2, 2, 2},
        {2, 2, 2, 2, 16},       // over-subscribed by one long code
    };
    for (const auto& lengths : damaged) {
        DecoderInstance d({});
        uint16_t table[256 + 2];
        table[256] = 0xBEEF;  // guard just past the table
        EXPECT_FALSE(lzhf::BuildCodeTable(d.in, static_cast<int16_t>(lengths.size()), lengths.data(), 8, table));
        EXPECT_EQ(d.in->errorFlag, 1);
        EXPECT_EQ(table[256], 0xBEEF);
    }
}

TEST(CodeTable, WalkThroughGarbageIsBounded) {
    DecoderInstance d({});
    // A self-loop and an out-of-range node, as stale or uninitialised
    // buffers may hold.
    d.in->views.leftChild[600] = 600;
    d.in->views.rightChild[600] = 60000;
    EXPECT_EQ(lzhf::WalkOverflowTree(d.in, 600, 0x0000, 0x8000, 510), 0);
    EXPECT_EQ(d.in->errorFlag, 1);
    d.in->errorFlag = 0;
    EXPECT_EQ(lzhf::WalkOverflowTree(d.in, 600, 0xFFFF, 0x8000, 510), 0);
    EXPECT_EQ(d.in->errorFlag, 1);
}

}  // namespace
