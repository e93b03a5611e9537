// Static-tree decoding (-lh3-) over hand-made block headers: the lone-symbol
// and lone-code forms, the 65536-symbol block, the fixed position lengths,
// long codes through the overflow trees, refused tables, and junk trees.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../extract/adaptive_huffman.h"
#include "../../extract/static_tree.h"
#include "bit_writer.h"
#include "decoder_fixture.h"

namespace {

using fixture::BitWriter;
using fixture::DecoderInstance;

constexpr uint16_t kMarker = 0xA5C3;

// Block-header pieces.
void PutSymbolLengths(BitWriter& w, const std::vector<int>& lengths) {
    for (size_t i = 0; i < 286; ++i) {
        int length = i < lengths.size() ? lengths[i] : 0;
        if (length == 0)
            w.Put(0, 1);
        else
            w.Put(1, 1).Put(static_cast<uint32_t>(length - 1), 4);
    }
}
void PutLoneSymbol(BitWriter& w, uint32_t symbol) { w.Put("10000 10000 10000").Put(symbol, 9); }
void PutPositionLengths(BitWriter& w, const std::vector<int>& lengths) {
    w.Put(1, 1);
    for (size_t i = 0; i < 128; ++i) w.Put(i < lengths.size() ? static_cast<uint32_t>(lengths[i]) : 0, 4);
}
void PutLoneCode(BitWriter& w, uint32_t code) { w.Put("1 0001 0001 0001").Put(code, 7); }
void PutFixedPositions(BitWriter& w) { w.Put(0, 1); }

// A block of `count` symbols that all decode to `symbol`, with fixed
// position lengths.
void PutLoneSymbolBlock(BitWriter& w, uint16_t count, uint32_t symbol) {
    w.Put(count, 16);
    PutLoneSymbol(w, symbol);
    PutFixedPositions(w);
}

// blockSymbolsLeft 7 as a member cancelled mid-block leaves it.
struct Started : fixture::FamilyRun<lzhf::StaticTreeFamily> {
    explicit Started(BitWriter input)
        : FamilyRun(lzhf::kRowLh3, input.Put(kMarker, 16).Bytes(),
                    [](lzhf::FilterInstance* instance) { instance->resume.blockSymbolsLeft = 7; }) {}
    bool AtMarker() { return Next16() == kMarker; }
    // The counter a host could save now, as the family stores it back.
    uint16_t SavedBlockCount() {
        family.reset();
        return in->resume.blockSymbolsLeft;
    }
};

TEST(StaticTree, LoneSymbolBlockTakesNoBitsPerSymbol) {
    BitWriter w;
    PutLoneSymbolBlock(w, 3, 'A');
    PutLoneSymbolBlock(w, 1, 'B');
    Started d(w);
    EXPECT_EQ(d.Symbol(), 'A');  // the stale count was dropped
    EXPECT_EQ(d.Symbol(), 'A');
    EXPECT_EQ(d.Symbol(), 'A');
    EXPECT_EQ(d.Symbol(), 'B');
    EXPECT_TRUE(d.AtMarker());
    EXPECT_FALSE(d.Damaged());
    EXPECT_EQ(d.SavedBlockCount(), 0);
}

TEST(StaticTree, LoneEscapeSymbolStillTakesItsEightBits) {
    BitWriter w;
    PutLoneSymbolBlock(w, 2, 285);
    w.Put(0x00, 8).Put(0xFF, 8);
    Started d(w);
    EXPECT_EQ(d.Symbol(), 285);
    EXPECT_EQ(d.Symbol(), 285 + 255);
    EXPECT_TRUE(d.AtMarker());
}

TEST(StaticTree, SymbolCountZeroMeans65536) {
    BitWriter w;
    PutLoneSymbolBlock(w, 0, 'x');
    PutLoneSymbolBlock(w, 1, 'y');
    Started d(w);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(d.Symbol(), 'x') << i;
    EXPECT_EQ(d.Symbol(), 'y');
    EXPECT_TRUE(d.AtMarker());
}

TEST(StaticTree, LoneCodeBlockGivesItsCodeAndSixRawBits) {
    for (uint32_t code : {0u, 5u, 127u}) {
        BitWriter w;
        w.Put(1, 16);
        PutLoneSymbol(w, 256);
        PutLoneCode(w, code);
        w.Put("000000 111111");
        Started d(w);
        EXPECT_EQ(d.Symbol(), 256);
        EXPECT_EQ(d.Distance(), code * 64);
        EXPECT_EQ(d.Distance(), code * 64 + 63);
        EXPECT_TRUE(d.AtMarker());
    }
}

TEST(StaticTree, FixedPositionLengthsAndNineBitCodes) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"00", 0}, {"0100", 1}, {"0101", 2}, {"0110 0", 3}, {"1 1100 1110", 78}, {"1 1111 1111", 127},
    };
    for (const auto& [bits, code] : cases) {
        BitWriter w;
        PutLoneSymbolBlock(w, 1, 256);  // a match
        w.Put(bits).Put("101010");
        Started d(w);
        ASSERT_EQ(d.Symbol(), 256);
        EXPECT_EQ(d.Distance(), code * 64 + 42) << bits;
        EXPECT_TRUE(d.AtMarker()) << bits;
        EXPECT_FALSE(d.Damaged());
    }
}

TEST(StaticTree, StoredPositionLengths) {
    // Codes 0 and 1 of length 1: 0 and 1.  Code 1 then reaches 64 + v.
    BitWriter w;
    w.Put(1, 16);
    PutLoneSymbol(w, 256);
    PutPositionLengths(w, {1, 1});
    w.Put("1 000011");
    Started d(w);
    EXPECT_EQ(d.Symbol(), 256);
    EXPECT_EQ(d.Distance(), 64u + 3);
    EXPECT_TRUE(d.AtMarker());
}

TEST(StaticTree, LongSymbolCodesWalkTheOverflowTree) {
    // Symbols 65..77 take lengths 1..13 and symbol 78 length 13: the codes
    // are k ones and a 0 for symbol 65 + k, and thirteen ones for 78.
    std::vector<int> lengths(286, 0);
    for (size_t k = 0; k < 13; ++k) lengths[65 + k] = static_cast<int>(k) + 1;
    lengths[78] = 13;
    const std::pair<const char*, uint16_t> cases[] = {
        {"0", 65},
        {"1111 1111 1110", 76},
        {"1111 1111 1111 0", 77},
        {"1111 1111 1111 1", 78},
    };
    for (const auto& [bits, symbol] : cases) {
        BitWriter w;
        w.Put(1, 16);
        PutSymbolLengths(w, lengths);
        PutFixedPositions(w);
        w.Put(bits);
        Started d(w);
        EXPECT_EQ(d.Symbol(), symbol) << bits;
        EXPECT_TRUE(d.AtMarker()) << bits;
        EXPECT_FALSE(d.Damaged());
    }
}

TEST(StaticTree, ThreeLeadingOnesAreOnlyTheLoneFormWhenAllAreOne) {
    // 1 0000, 1 0000, 1 0001: lengths 1, 1, 2, and the list goes on to its
    // 286th entry.  Those lengths over-subscribe the code, so the member is
    // damaged.
    std::vector<int> lengths(286, 0);
    lengths[0] = 1;
    lengths[1] = 1;
    lengths[2] = 2;
    lengths[285] = 7;
    BitWriter w;
    w.Put(1, 16);
    PutSymbolLengths(w, lengths);
    Started d(w);
    EXPECT_EQ(d.Symbol(), 0);
    EXPECT_EQ(d.in->views.symbolLengths[2], 2);
    EXPECT_EQ(d.in->views.symbolLengths[285], 7);
    EXPECT_TRUE(d.Damaged());
}

TEST(StaticTree, DamagedHeadersMarkTheMember) {
    BitWriter loneSymbolOutside, overSubscribedPositions;
    PutLoneSymbolBlock(loneSymbolOutside, 1, 286);
    overSubscribedPositions.Put(1, 16);
    PutLoneSymbol(overSubscribedPositions, 'a');
    PutPositionLengths(overSubscribedPositions, {1, 1, 2});
    for (BitWriter* w : {&loneSymbolOutside, &overSubscribedPositions}) {
        Started d(*w);
        EXPECT_EQ(d.Symbol(), 0);
        EXPECT_TRUE(d.Damaged());
    }
}

// A walk past a table entry reads tree nodes.  Whatever those nodes hold
// (children far outside the arrays, or cycles among them), every lookup
// must stay inside the arrays, end, and answer a result in range.  The
// junk goes in once the header has built the trees: symbols of 13 bits and
// positions of 9 send lookups into them.
TEST(StaticTree, JunkTreeNodesStayInBounds) {
    std::vector<int> symbolLengths(286, 13);
    symbolLengths['a'] = 1;
    std::vector<int> positionLengths(128, 9);
    positionLengths[0] = 1;
    std::mt19937 random(3);
    int changed = 0;
    for (int round = 0; round < 200; ++round) {
        BitWriter w;
        w.Put(0, 16);  // 65536 symbols
        PutSymbolLengths(w, symbolLengths);
        PutPositionLengths(w, positionLengths);
        w.Put(0, 1);                                                               // 'a'
        for (int i = 0; i < 400; ++i) w.Put(static_cast<uint32_t>(random()), 32);  // mt19937 draws 32 bits
        Started clean(w);
        Started d(w);
        ASSERT_EQ(clean.Symbol(), 'a');
        ASSERT_EQ(d.Symbol(), 'a');
        fixture::SoilOverflowTreesForRound(d.in, random, round, 286);
        bool differs = false;
        for (int i = 0; i < 500 && !d.Damaged(); ++i) {
            const uint32_t symbol = d.Symbol();
            ASSERT_LT(symbol, 285u + 256);
            differs = differs || symbol != clean.Symbol();
            if (symbol >= 256) {
                const uint32_t distance = d.Distance();
                ASSERT_LT(distance, 8192u);
                differs = differs || distance != clean.Distance();
            }
        }
        if (differs || d.Damaged() != clean.Damaged()) ++changed;
    }
    EXPECT_GT(changed, 150);  // the junk was reached
}

}  // namespace
