// Bit reader and canonical code tables.
#include <gtest/gtest.h>

#include <initializer_list>

#include "../../extract/bit_reader.h"
#include "../../extract/code_table.h"
#include "bit_writer.h"
#include "decoder_fixture.h"

namespace {

using fixture::DecoderInstance;

TEST(BitReader, ShowsTheBitsInOrderAndReadsTheDataInBlocks) {
    std::vector<uint8_t> data(40000);
    // Multiplying by 7 alone would repeat every 256 bytes and make the 16384-byte blocks look
    // alike. Adding i >> 8 moves the pattern by 64 from one block to the next, so a block skipped
    // or read twice shows as a mismatch.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    DecoderInstance d(data);
    d.StartBits();
    EXPECT_EQ(d.stream.reads, 1) << "one block read ahead";
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t split = i % 2 ? 5 : 3;  // bytes taken in two unequal parts
        const uint32_t high = d.bits.TakeRefilled(split);
        const uint32_t low = d.bits.TakeRefilled(8 - split);
        ASSERT_EQ(high << (8 - split) | low, data[i]) << i;
    }
    EXPECT_FALSE(d.bits.Failed()) << "every bit of the data taken, none past it";
    EXPECT_EQ(d.stream.reads, 3);  // 16384, 16384, 7232
    EXPECT_EQ(d.bits.TakeRefilled(1), 0u);
    EXPECT_TRUE(d.bits.Failed());
}

TEST(BitReader, LooksPastTheDataButNeverReadsPastIt) {
    // The stream holds three bytes but the member owns only the first. Peeking 16 bits must
    // therefore give 0xFF and eight zero bits, not 0xFF12.
    DecoderInstance d({0xFF, 0x12, 0x34}, 1);
    d.StartBits();
    EXPECT_EQ(d.Next16(), 0xFF00u);
    EXPECT_EQ(d.bits.TakeRefilled(8), 0xFFu);
    EXPECT_FALSE(d.bits.Failed());
    EXPECT_EQ(d.Next16(), 0u) << "zero bits follow the data";
    EXPECT_FALSE(d.bits.Failed()) << "looking is not taking";
    EXPECT_EQ(d.bits.TakeRefilled(1), 0u);
    EXPECT_TRUE(d.bits.Failed());
    EXPECT_EQ(d.stream.reads, 1);
}

TEST(BitReader, AStreamEndingInsideTheDataFailsAtOnce) {
    // The reverse case: 100 bytes are promised and one exists. The byte that did arrive can still
    // be taken after the failure, so a caller has to test Failed() and not judge by the values.
    DecoderInstance d({0x81}, 100);
    d.StartBits();
    EXPECT_TRUE(d.bits.Failed());
    EXPECT_EQ(d.stream.reads, 2) << "one read delivering a byte, one delivering nothing";
    EXPECT_EQ(d.bits.TakeRefilled(8), 0x81u);
    d.bits.TakeRefilled(16);
    EXPECT_EQ(d.stream.reads, 2) << "no read after the empty one";
}

// Decodes the code at the front of bits through table.
uint32_t DecodeFrom(DecoderInstance& d, const uint32_t* table, uint16_t tableBits,
                    const std::vector<uint8_t>& lengths) {
    d.bits.Refill();
    return lzhf::DecodeCode(d.in, d.bits, table, tableBits, static_cast<uint32_t>(lengths.size()), lengths.data());
}

struct TableCase {
    std::vector<uint8_t> lengths;
    uint16_t tableBits;
};

// Every code of a built table decodes to its symbol, consuming exactly its
// canonical code.
TEST(CodeTable, CanonicalCodesDecodeThroughTableAndTree) {
    // {1, 9, 9} and the set with six 3s leave code space unused (the latter fills 7/8 of it) and
    // must still build. In the last set lengths fall as symbols rise, so the canonical order is
    // 16, 15, down to 2, then 0 and 1.
    const TableCase cases[] = {
        {{1, 1}, 8},
        {{1, 9, 9}, 8},
        {{2, 2, 3, 3, 3, 4, 4}, 8},
        {{3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, 8},
        {{16, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 12},
    };
    for (const TableCase& c : cases) {
        // Each symbol's code, in canonical order, followed by 7 one bits.
        fixture::BitWriter w;
        std::vector<uint32_t> order;
        uint32_t code = 0;
        uint32_t previousLength = 0;
        for (uint32_t length = 1; length <= 16; ++length)
            for (size_t s = 0; s < c.lengths.size(); ++s) {
                if (c.lengths[s] != length) continue;
                // Canonical numbering goes on from the last code plus one, widened by the growth
                // in length. For {1, 9, 9} symbol 0 gets 0, then 1 << 8 gives 256 for symbol 1,
                // and 257 follows for symbol 2.
                code <<= (length - previousLength);
                previousLength = length;
                w.Put(code++, static_cast<int>(length)).Put(0x7F, 7);
                order.push_back(static_cast<uint32_t>(s));
            }
        DecoderInstance d(w.Bytes());
        uint32_t table[4096];
        ASSERT_TRUE(
            lzhf::BuildCodeTable(d.in, static_cast<uint16_t>(c.lengths.size()), c.lengths.data(), c.tableBits, table));
        d.StartBits();
        for (uint32_t symbol : order) {
            EXPECT_EQ(DecodeFrom(d, table, c.tableBits, c.lengths), symbol);
            EXPECT_EQ(d.bits.Take(7), 0x7Fu) << "symbol " << symbol << " took more or less than its code";
        }
        EXPECT_FALSE(d.bits.Failed());
    }
}

TEST(CodeTable, EntriesHoldSymbolAndLengthAndUnusedEntriesReadSymbolZero) {
    DecoderInstance d({});
    uint32_t table[256];
    const uint8_t halves[] = {1, 1};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 2, halves, 8, table));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], lzhf::SymbolEntry(i < 128 ? 0 : 1, 1));

    const uint8_t longPair[] = {1, 9, 9};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 3, longPair, 8, table));
    EXPECT_EQ(table[0], lzhf::SymbolEntry(0, 1));
    // Both 9-bit codes, 256 and 257, start with the 8 bits 10000000 and so share entry 128. The
    // entry names node 3 above its low byte; nodes are numbered from the symbol count up, so a
    // child below 3 is a symbol. The ninth bit picks left or right.
    EXPECT_EQ(table[128], 3u << 8 | lzhf::kNodeEntry);
    EXPECT_EQ(d.in->views.leftChild[3], 1);
    EXPECT_EQ(d.in->views.rightChild[3], 2);
    // No code reaches these entries. They hold symbol 0 with lengths[0], which is 1 here, 0 for
    // {0, 1, 0} below and 9 for {9, 9, 10, 10} in the next test.
    for (int i = 129; i < 256; ++i) EXPECT_EQ(table[i], lzhf::SymbolEntry(0, 1));

    for (uint32_t& entry : table) entry = 0x7777;
    const uint8_t single[] = {0, 1, 0};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 3, single, 8, table));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i < 128 ? lzhf::SymbolEntry(1, 1) : lzhf::SymbolEntry(0, 0));
}

// Unused entries read symbol 0 with its length; when that is longer than
// the table, through a node of the long path whose children are both
// symbol 0, so that no entry the table resolves takes more bits than the
// table indexes.
TEST(CodeTable, CodesThatAreAllLongStartFromACleanTable) {
    DecoderInstance d({0x02, 0xFF, 0xFF});  // an unused 8-bit prefix, then a 1 bit
    uint32_t table[256];
    for (uint32_t& entry : table) entry = 0x7777;  // stale contents of an earlier build
    const std::vector<uint8_t> lengths = {9, 9, 10, 10};
    ASSERT_TRUE(lzhf::BuildCodeTable(d.in, 4, lengths.data(), 8, table));
    EXPECT_EQ(table[0], 4u << 8 | lzhf::kNodeEntry);
    EXPECT_EQ(table[1], 5u << 8 | lzhf::kNodeEntry);
    EXPECT_EQ(d.in->views.leftChild[4], 0);
    EXPECT_EQ(d.in->views.rightChild[4], 1);
    for (int i = 2; i < 256; ++i) EXPECT_EQ(table[i], 7u << 8 | lzhf::kNodeEntry) << i;
    EXPECT_EQ(d.in->views.leftChild[7], 0);
    EXPECT_EQ(d.in->views.rightChild[7], 0);
    d.StartBits();
    EXPECT_EQ(DecodeFrom(d, table, 8, lengths), 0u);
    EXPECT_FALSE(d.bits.Failed());
    EXPECT_EQ(d.bits.Take(1), 1u) << "symbol 0 took its 9 bits";
}

// Old contents (an earlier block's, or memory never written) must not
// decode as this set's codes.
TEST(CodeTable, AllZeroLengthsMakeEveryLookupDamaged) {
    DecoderInstance d({0x12, 0x34});
    uint32_t table[256];
    for (uint32_t& entry : table) entry = 42;
    const std::vector<uint8_t> none(5, 0);
    // A set without codes is accepted; the damage appears only when a lookup meets kNoCodeEntry.
    EXPECT_TRUE(lzhf::BuildCodeTable(d.in, 5, none.data(), 8, table));
    for (uint32_t entry : table) ASSERT_EQ(entry, lzhf::kNoCodeEntry);
    d.StartBits();
    EXPECT_EQ(DecodeFrom(d, table, 8, none), 0u);
    EXPECT_TRUE(d.bits.Failed());
}

TEST(CodeTable, DamagedLengthsAreRefusedWithoutWritingOutside) {
    // A code of length n takes 1/2^n of the code space, and the sum may not pass 1: {1, 1, 1}
    // takes 3/2, and {2, 2, 2, 2, 16} is over by just 1/65536.
    const std::vector<uint8_t> damaged[] = {
        {17, 1},                         // a length above 16
        {20, 20, 20}, {1, 1, 1},         // over-subscribed
        {1, 2, 2, 2}, {2, 2, 2, 2, 16},  // over-subscribed by one long code
    };
    for (const auto& lengths : damaged) {
        DecoderInstance d({});
        uint32_t table[256 + 2];
        table[256] = 0xBEEF;  // guard just past the table
        EXPECT_FALSE(lzhf::BuildCodeTable(d.in, static_cast<uint16_t>(lengths.size()), lengths.data(), 8, table));
        EXPECT_EQ(table[256], 0xBEEFu);
    }
}

TEST(CodeTable, WalkThroughGarbageIsBounded) {
    // A self-loop and an out-of-range node, as stale or uninitialised
    // buffers may hold.
    const std::vector<uint8_t> lengths(510, 9);
    // The data bits steer the walk: zeros go left, where node 600 leads back to itself, and ones
    // go right to 60000. With 510 symbols, 600 counts as a node and not as a symbol.
    for (const uint8_t next : std::initializer_list<uint8_t>{0x00, 0xFF}) {
        DecoderInstance d({next, next, next, next});
        d.in->views.leftChild[600] = 600;
        d.in->views.rightChild[600] = 60000;
        uint32_t table[256];
        for (uint32_t& entry : table) entry = 600u << 8 | lzhf::kNodeEntry;
        d.StartBits();
        EXPECT_EQ(DecodeFrom(d, table, 8, lengths), 0u);
        EXPECT_TRUE(d.bits.Failed());
    }
}

}  // namespace
