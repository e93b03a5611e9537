// Block Huffman decoder (-lh4- to -lh7-), driven directly over packed bytes:
// hand-made block headers for the format's corners, long codes through the
// overflow trees, damaged blocks, and junk tree nodes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "block_fixture.h"
#include "instance.h"

namespace {

using block_fixture::BlockRun;
using block_fixture::DecodeMember;
using block_fixture::kMethods;
using block_fixture::Method;
using lzhf::FilterInstance;

// ---------------------------------------------------------------------------
// Writing packed data.

using fixture::BitWriter;

void PutCode(BitWriter& w, const std::pair<uint32_t, int>& code) { w.Put(code.first, code.second); }

// Canonical codes: shorter codes first, and within a length in symbol order.
std::vector<std::pair<uint32_t, int>> CanonicalCodes(const std::vector<int>& lengths) {
    std::vector<std::pair<uint32_t, int>> codes(lengths.size(), {0, 0});
    uint32_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == length) codes[s] = {next++, length};
        next <<= 1;
    }
    return codes;
}

// One entry of a length-code or position-length list: 0 to 6 in 3 bits,
// 7 and up as 111, one 1 bit per unit above 7, and a closing 0.
void PutShortLength(BitWriter& w, int length) {
    if (length < 7) {
        w.Put(static_cast<uint32_t>(length), 3);
        return;
    }
    w.Put(7, 3);
    for (int i = 7; i < length; ++i) w.Put(1, 1);
    w.Put(0, 1);
}

// A position-length list with no zero run (the zero-run field of the length
// code is written by PutLengthCode).
void PutPositionLengths(BitWriter& w, const std::vector<int>& lengths, int countBits) {
    w.Put(static_cast<uint32_t>(lengths.size()), countBits);
    for (int length : lengths) PutShortLength(w, length);
}

// The length code every multi-symbol test block uses: symbols 0 to 12 of
// length 4, 13 to 18 of length 5, a complete code.
const std::vector<int> kLengthCode = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

void PutLengthCode(BitWriter& w) {
    w.Put(19, 5);
    for (size_t i = 0; i < kLengthCode.size(); ++i) {
        PutShortLength(w, kLengthCode[i]);
        if (i == 2) w.Put(0, 2);  // no zero run after the third entry
    }
}

// Symbol lengths through kLengthCode, zeros one at a time.
void PutSymbolLengths(BitWriter& w, const std::vector<int>& lengths) {
    const auto codes = CanonicalCodes(kLengthCode);
    w.Put(static_cast<uint32_t>(lengths.size()), 9);
    for (const int length : lengths)
        PutCode(w, codes[length == 0 ? 0 : static_cast<size_t>(length) + 2]);  // lengths are 0 to 16
}

void PutSingleSymbolHeader(BitWriter& w, uint32_t count, uint32_t symbol, uint32_t positionClass,
                           int positionCountBits = 4) {
    w.Put(count, 16);
    w.Put(0, 5);  // length code: a single symbol (never used)
    w.Put(0, 5);
    w.Put(0, 9);
    w.Put(symbol, 9);
    w.Put(0, positionCountBits);
    w.Put(positionClass, positionCountBits);
}

// The length code and a two-symbol code, up to the position lengths.
void PutTwoSymbolCode(BitWriter& w) {
    PutLengthCode(w);
    PutSymbolLengths(w, {1, 1});
}

// A block whose symbols and positions use the given codes.
struct TestBlock {
    std::vector<int> symbolLengths;    // up to 510 entries
    std::vector<int> positionLengths;  // up to the position alphabet
    int positionCountBits = 4;

    void PutHeader(BitWriter& w, uint32_t count) const {
        w.Put(count, 16);
        PutLengthCode(w);
        PutSymbolLengths(w, symbolLengths);
        PutPositionLengths(w, positionLengths, positionCountBits);
    }
    void PutSymbol(BitWriter& w, uint32_t symbol) const { PutCode(w, CanonicalCodes(symbolLengths)[symbol]); }
    void PutPosition(BitWriter& w, uint32_t distanceCode) const {
        size_t positionClass = 0;
        while ((distanceCode >> positionClass) != 0) ++positionClass;
        PutCode(w, CanonicalCodes(positionLengths)[positionClass]);
        const int extraBits = static_cast<int>(positionClass) - 1;  // positionClass is at most 32
        if (extraBits > 0) w.Put(distanceCode - (1u << extraBits), extraBits);
    }
};

// Symbols 'a' (length 1), 'b' (2), 256 (3: match length 3) and 509 (3: match
// length 256); positions: classes 0, 1, 2 of length 2, and the top class.
TestBlock SmallBlock(int positionClasses, int positionCountBits) {
    TestBlock b;
    b.symbolLengths.assign(510, 0);
    b.symbolLengths['a'] = 1;
    b.symbolLengths['b'] = 2;
    b.symbolLengths[256] = 3;
    b.symbolLengths[509] = 3;
    b.positionLengths.assign(static_cast<size_t>(positionClasses), 0);
    b.positionLengths[0] = b.positionLengths[1] = b.positionLengths[2] = 2;
    b.positionLengths[static_cast<size_t>(positionClasses - 1)] = 2;
    b.positionCountBits = positionCountBits;
    return b;
}

std::vector<uint8_t> Padded(BitWriter w) {
    w.Put(0, 32);  // room for the reader's look-ahead
    return w.Bytes();
}

// ---------------------------------------------------------------------------
// Block structure.

TEST(BlockHuffman, EachMemberStartsWithAHeaderAndABlockServesItsCount) {
    // Count 1, then count 0 (65536 symbols), then a third block: every
    // symbol of a single-symbol block costs no bits, so the block boundaries
    // show in where the symbols change.
    BitWriter w;
    PutSingleSymbolHeader(w, 1, 'A', 0);
    PutSingleSymbolHeader(w, 0, 'B', 0);
    PutSingleSymbolHeader(w, 5, 'C', 0);
    BlockRun d(lzhf::kRowLh5, Padded(w));
    EXPECT_EQ(d.family->BlockSymbolsLeft(), 0u);

    EXPECT_EQ(d.Symbol(), 'A');
    int bs = 0;
    while (bs < 70000 && d.Symbol() == 'B') ++bs;
    EXPECT_EQ(bs, 65536);  // the call that ended the loop read the third header
    EXPECT_EQ(d.family->BlockSymbolsLeft(), 4u);
    EXPECT_FALSE(d.Damaged());
}

TEST(BlockHuffman, SingleSymbolTablesConsumeNoBits) {
    BitWriter w;
    PutSingleSymbolHeader(w, 10, 65, 0);
    w.Put(0xA5C3, 16);  // must stay in view
    BlockRun d(lzhf::kRowLh5, Padded(w));
    EXPECT_EQ(d.Symbol(), 65u);
    const uint32_t left = d.bits.count;
    EXPECT_EQ(d.Next16(), 0xA5C3u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.Symbol(), 65u);
        EXPECT_EQ(d.Distance(), 0u);
    }
    EXPECT_EQ(d.Next16(), 0xA5C3u);
    EXPECT_EQ(d.bits.count, left);
}

// The same block under each method: literals, both match lengths' ends, and
// the distance classes 0, 1, 2 and the method's top class.
TEST(BlockHuffman, SymbolsAndDistanceClassesOfEachMethod) {
    struct Case {
        uint16_t row;
        int classes, countBits;
        uint32_t topDistance;
    } cases[] = {
        {lzhf::kRowLh5, 14, 4, 8191},
        {lzhf::kRowLh6, 16, 5, 32767},
        {lzhf::kRowLh7, 17, 5, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes);
        const TestBlock b = SmallBlock(c.classes, c.countBits);
        const uint32_t topClassFloor = c.topDistance / 2 + 1;
        // symbol, distance code (for matches)
        const std::vector<std::pair<uint32_t, uint32_t>> script = {
            {'a', 0},
            {'b', 0},
            {256, 0},
            {256, 1},
            {256, 2},
            {509, 3},
            {'a', 0},
            {509, c.topDistance},
            {256, topClassFloor},
            {'b', 0},
        };
        BitWriter w;
        b.PutHeader(w, static_cast<uint32_t>(script.size()));
        for (const auto& [symbol, distance] : script) {
            b.PutSymbol(w, symbol);
            if (symbol >= 256) b.PutPosition(w, distance);
        }
        PutSingleSymbolHeader(w, 1, 'z', 0, c.countBits);
        BlockRun d(c.row, Padded(w));
        for (const auto& [symbol, distance] : script) {
            EXPECT_EQ(d.Symbol(), static_cast<uint32_t>(symbol));
            if (symbol >= 256) {
                EXPECT_EQ(d.Distance(), distance);
            }
        }
        EXPECT_EQ(d.Symbol(), 'z');  // every bit was consumed as written
        EXPECT_FALSE(d.Damaged());
    }
}

// Symbol lengths written with every zero-run form of the length code: a
// single zero (0), 3 to 18 zeros (1), 20 to 531 zeros (2).
void PutSymbolLengthsWithRuns(BitWriter& w, const std::vector<int>& lengths) {
    const auto codes = CanonicalCodes(kLengthCode);
    w.Put(static_cast<uint32_t>(lengths.size()), 9);
    size_t i = 0;
    while (i < lengths.size()) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0) ++run;
        if (run >= 20) {
            run = run > 531 ? 531 : run;
            PutCode(w, codes[2]);
            w.Put(static_cast<uint32_t>(run - 20), 9);
        } else if (run >= 3) {
            PutCode(w, codes[1]);
            w.Put(static_cast<uint32_t>(run - 3), 4);
        } else if (run > 0) {
            run = 1;
            PutCode(w, codes[0]);
        } else {
            run = 1;
            PutCode(w, codes[static_cast<size_t>(lengths[i] + 2)]);
        }
        i += run;
    }
}

// Codes longer than the direct tables (symbols of 13 to 16 bits, positions
// of 9 to 13 bits) walk the overflow trees; position lengths 6, 7 and 8 are
// read from 110, 1110 and 11110.
TEST(BlockHuffman, LongCodesAndExtendedLengthsDecode) {
    TestBlock b;
    // A complete code: lengths 1 to 15 along a chain, and two of 16.
    b.symbolLengths.assign(510, 0);
    const int chain[] = {'x', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'q', 300};
    for (int i = 0; i < 15; ++i) b.symbolLengths[static_cast<size_t>(chain[i])] = i + 1;
    b.symbolLengths[400] = 16;
    b.symbolLengths[509] = 16;
    // Class j has length j + 1, the last two 13.
    b.positionLengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13};

    const std::vector<std::pair<uint32_t, uint32_t>> script = {
        {509, 8191}, {400, 4096}, {300, 0},   {'x', 0},   {'q', 0}, {'n', 0},
        {300, 2},    {400, 64},   {509, 128}, {300, 300}, {'c', 0},
    };
    BitWriter w;
    w.Put(static_cast<uint32_t>(script.size()), 16);
    PutLengthCode(w);
    PutSymbolLengthsWithRuns(w, b.symbolLengths);
    PutPositionLengths(w, b.positionLengths, 4);
    for (const auto& [symbol, distance] : script) {
        b.PutSymbol(w, symbol);
        if (symbol >= 256) b.PutPosition(w, distance);
    }
    PutSingleSymbolHeader(w, 1, 'z', 0);

    BlockRun d(lzhf::kRowLh5, Padded(w));
    for (const auto& [symbol, distance] : script) {
        EXPECT_EQ(d.Symbol(), static_cast<uint32_t>(symbol));
        if (symbol >= 256) {
            EXPECT_EQ(d.Distance(), distance);
        }
    }
    const uint8_t* positionLengths = d.in->views.positionLengths;
    EXPECT_EQ(std::vector<int>(positionLengths, positionLengths + 14), b.positionLengths);
    EXPECT_EQ(d.Symbol(), 'z');
    EXPECT_FALSE(d.Damaged());
}

// The 2-bit zero run after the third length-code entry: 11 makes entries
// 3, 4 and 5 zero, and the fourth entry read lands in entry 6.
TEST(BlockHuffman, LengthCodeZeroRunSkipsThreeEntries) {
    // Length code {1, 0, 0, [0, 0, 0], 2, 2}: "0" a zero length, "10" the
    // length-code symbol 6 (length 4), "11" symbol 7 (length 5).
    BitWriter w;
    w.Put(3, 16);
    w.Put(8, 5);
    PutShortLength(w, 1);
    PutShortLength(w, 0);
    PutShortLength(w, 0);
    w.Put(3, 2);
    PutShortLength(w, 2);
    PutShortLength(w, 2);
    // 15 symbols of length 4 and two of length 5.
    std::vector<int> symbolLengths(510, 0);
    for (int s = 'A'; s < 'A' + 15; ++s) symbolLengths[static_cast<size_t>(s)] = 4;
    symbolLengths['a'] = symbolLengths['b'] = 5;
    w.Put(510, 9);
    for (int length : symbolLengths) {
        if (length == 0) w.Put(0, 1);
        if (length == 4) w.Put(2, 2);
        if (length == 5) w.Put(3, 2);
    }
    w.Put(0, 4);  // positions: a single class, 0
    w.Put(0, 4);
    const auto codes = CanonicalCodes(symbolLengths);
    PutCode(w, codes['b']);
    PutCode(w, codes['A']);
    PutCode(w, codes['O']);
    PutSingleSymbolHeader(w, 1, 'z', 0);

    BlockRun d(lzhf::kRowLh5, Padded(w));
    EXPECT_EQ(d.Symbol(), 'b');
    EXPECT_EQ(d.Symbol(), 'A');
    EXPECT_EQ(d.Symbol(), 'O');
    EXPECT_EQ(d.Symbol(), 'z');
    EXPECT_FALSE(d.Damaged());
}

// ---------------------------------------------------------------------------
// Damaged blocks: each ends the member with errorFlag set.

TEST(BlockHuffman, DamagedHeadersAreRefused) {
    // Each case writes the header after its symbol count, up to the damage.
    struct Case {
        const char* what;
        uint16_t row;
        void (*write)(BitWriter&);
    } cases[] = {
        {"length-code count 20", lzhf::kRowLh5,
         [](BitWriter& w) {
             w.Put(20, 5);
             for (int i = 0; i < 21; ++i) w.Put(1, 3);
         }},
        {"length-code entry 17", lzhf::kRowLh5,
         [](BitWriter& w) {
             w.Put(19, 5);
             PutShortLength(w, 17);
         }},
        {"length-code entry 20 (13 one bits)", lzhf::kRowLh5,
         [](BitWriter& w) {
             w.Put(19, 5);
             w.Put(0xFFFF, 16);
         }},
        {"length-code single value 19", lzhf::kRowLh5, [](BitWriter& w) { w.Put(19, 10); }},
        {"length-code single value 31", lzhf::kRowLh5, [](BitWriter& w) { w.Put(31, 10); }},
        {"over-subscribed length code", lzhf::kRowLh5,
         [](BitWriter& w) {
             w.Put(3, 5);
             for (int i = 0; i < 3; ++i) PutShortLength(w, 1);
             w.Put(0, 2);
         }},
        {"symbol count 511", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutLengthCode(w);
             w.Put(511, 9);
         }},
        {"symbol single value 510", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutLengthCode(w);
             w.Put(510, 18);
         }},
        {"symbol single value 511", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutLengthCode(w);
             w.Put(511, 18);
         }},
        {"zero run past entry 509", lzhf::kRowLh5,
         [](BitWriter& w) {
             const auto codes = CanonicalCodes(kLengthCode);
             PutLengthCode(w);
             w.Put(510, 9);
             PutCode(w, codes[3]);  // one length 1: entry 0
             PutCode(w, codes[2]);
             w.Put(510 - 20, 9);  // 510 zeros from entry 1
         }},
        {"over-subscribed symbol lengths", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutLengthCode(w);
             PutSymbolLengths(w, {1, 1, 1});
         }},
        {"position count 15 (-lh5-)", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             PutPositionLengths(w, std::vector<int>(15, 4), 4);
         }},
        {"position count 17 (-lh6-)", lzhf::kRowLh6,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             PutPositionLengths(w, std::vector<int>(17, 5), 5);
         }},
        {"position count 18 (-lh7-)", lzhf::kRowLh7,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             PutPositionLengths(w, std::vector<int>(18, 5), 5);
         }},
        {"position single value 14 (-lh5-)", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             w.Put(0, 4);
             w.Put(14, 4);
         }},
        {"position single value 17 (-lh7-)", lzhf::kRowLh7,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             w.Put(0, 5);
             w.Put(17, 5);
         }},
        {"position length 20", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             w.Put(2, 4);
             PutShortLength(w, 1);
             w.Put(0xFFFF, 16);
         }},
        {"over-subscribed positions", lzhf::kRowLh5,
         [](BitWriter& w) {
             PutTwoSymbolCode(w);
             PutPositionLengths(w, {1, 1, 2}, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        w.Put(100, 16);
        c.write(w);
        BlockRun d(c.row, Padded(w));
        EXPECT_EQ(d.Symbol(), 0u);
        EXPECT_TRUE(d.Damaged());
    }
}

// Every table entry is written by each header, but a walk past a table
// entry reads tree nodes.  Whatever those nodes hold (children far outside
// the arrays, or cycles among them), decoding must stay inside the arrays
// and end.  The junk goes in once the first header has built the trees:
// symbols of 13 bits and positions of 9 send lookups into them.
TEST(BlockHuffman, JunkTreeNodesStayInsideTheArrays) {
    TestBlock b;
    b.symbolLengths.assign(510, 13);
    b.symbolLengths['a'] = 1;
    b.positionLengths.assign(14, 9);
    b.positionLengths[0] = 1;
    std::mt19937 random(5);
    int changed = 0;
    for (int round = 0; round < 200; ++round) {
        const Method& method = kMethods[round % 4];
        b.positionCountBits = lzhf::kMethodParameters[method.row].positionCountBits;
        BitWriter w;
        b.PutHeader(w, 0);
        b.PutSymbol(w, 'a');
        for (int i = 0; i < 64; ++i) w.Put(static_cast<uint32_t>(random()), 32);  // mt19937 draws 32 bits
        BlockRun clean(method.row, Padded(w));
        const std::vector<uint8_t> cleanOut = DecodeMember(clean, 20000);
        BlockRun d(method.row, Padded(w));
        ASSERT_EQ(d.Symbol(), 'a');
        fixture::SoilOverflowTreesForRound(d.in, random, round, 510);
        const std::vector<uint8_t> out = DecodeMember(d, 20000 - 1);
        EXPECT_TRUE(out.size() >= 20000 - 1 || d.Damaged());
        if (std::vector<uint8_t>(cleanOut.begin() + 1, cleanOut.end()) != out || d.Damaged() != clean.Damaged())
            ++changed;
    }
    EXPECT_GT(changed, 150);  // the junk was reached
}

}  // namespace
