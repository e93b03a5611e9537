// Adaptive Huffman decoding (-lh1-, -lh2-): the initial codes, the fixed
// -lh1- distances, growth and splitting of the -lh2- position tree, halving,
// and the tree invariants under arbitrary bits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../extract/adaptive_huffman.h"
#include "../../extract/table_position.h"
#include "bit_writer.h"
#include "decoder_fixture.h"

namespace {

using fixture::BitWriter;
using fixture::DecoderInstance;

constexpr uint16_t kMarker = 0xA5C3;  // follows the code under test
constexpr int kPositionRoot = 628;

// Fills every work buffer with junk first: decoding must not rely on
// cleared memory.
void Soil(lzhf::FilterInstance* in) {
    const lzhf::WorkBuffers& b = in->views;
    std::memset(b.nodeChild, 0x5A, lzhf::kTreeNodes * 2);
    std::memset(b.nodeParent, 0x5A, lzhf::kTreeNodes * 2);
    std::memset(b.leafNode, 0x5A, lzhf::kLeafCodes * 2);
    std::memset(b.nodeWeight, 0x5A, lzhf::kTreeNodes * 2);
    std::memset(b.pairSteps, 0x5A, lzhf::kPairSteps * 2);
    std::memset(b.leftChild, 0xFF, lzhf::kOverflowNodes * 2);
    std::memset(b.rightChild, 0xFF, lzhf::kOverflowNodes * 2);
    std::memset(b.positionLengths, 0x5A, lzhf::kPositionLengths);
    std::memset(b.positionTable, 0xFF, lzhf::kPositionTableEntries * 4);
}

enum class Method { kLh1, kLh2 };

uint16_t RowOf(Method method) { return method == Method::kLh1 ? lzhf::kRowLh1 : lzhf::kRowLh2; }

// An instance started on `bits` followed by the marker.
struct Started : fixture::FamilyRun<lzhf::AdaptiveFamily> {
    Started(Method method, BitWriter input) : FamilyRun(RowOf(method), input.Put(kMarker, 16).Bytes(), Soil) {}
    bool AtMarker() { return Next16() == kMarker; }
    lzhf::AdaptiveState& state() { return family->State(); }
};

// Where the two bits b1 b2 lead from internal node `node`, as the walk's
// pair table encodes it: the next pair's entries, or ~(2 * leaf code + 1
// when b1 alone reached the leaf).
int TwoBitStep(const lzhf::WorkBuffers& b, int node, int b1, int b2) {
    const int first = b.nodeChild[b.nodeChild[node] - b1];
    if (first <= 0) return ~(2 * ~first + 1);
    const int second = b.nodeChild[first - b2];
    return second > 0 ? 2 * second : ~(2 * ~second);
}

// Checks what must hold between operations for the tree rooted at `root`
// over nodes root..last: parent links and weight sums, weights that never
// rise along node numbers, a root heavier than every other node (where an
// update's search for a node's leader stops), and a walk table that agrees
// with the tree.  Collects the leaf codes found.
void ExpectValidTree(const lzhf::FilterInstance* in, int root, int last, std::set<int>& leaves) {
    const lzhf::WorkBuffers& b = in->views;
    const bool detachedRoot = root == kPositionRoot && last > root;
    for (int i = root; i <= last; ++i) {
        int child = b.nodeChild[i];
        if (child > 0) {
            ASSERT_GT(child - 1, i);
            ASSERT_LE(child, last);
            EXPECT_EQ(b.nodeParent[child - 1], i);
            EXPECT_EQ(b.nodeParent[child], i);
            for (int bits = 0; bits < 4; ++bits) {
                EXPECT_EQ(b.pairSteps[2 * child + bits], TwoBitStep(b, i, bits >> 1, bits & 1)) << i << " " << bits;
            }
            if (!(detachedRoot && i == root)) {
                EXPECT_EQ(b.nodeWeight[i], b.nodeWeight[child - 1] + b.nodeWeight[child]) << i;
            }
        } else {
            EXPECT_EQ(b.leafNode[~child], i);
            EXPECT_TRUE(leaves.insert(~child).second) << "leaf code twice: " << ~child;
        }
        if (i == root) {
            if (detachedRoot) {
                EXPECT_EQ(b.nodeWeight[i], 0xFFFF) << "split from its only leaf";
            }
            continue;
        }
        EXPECT_LT(b.nodeWeight[i], b.nodeWeight[root]) << i;
        if (i > root + 1) {
            EXPECT_LE(b.nodeWeight[i], b.nodeWeight[i - 1]) << i;
        }
    }
}

// Both trees valid.
void ExpectValidState(const lzhf::FilterInstance* in, const lzhf::AdaptiveState& state, bool positionTree) {
    std::set<int> leaves;
    ExpectValidTree(in, 0, 2 * state.symbolCount - 2, leaves);
    EXPECT_EQ(static_cast<int>(leaves.size()), state.symbolCount);
    if (positionTree) {
        std::set<int> positionLeaves;
        ExpectValidTree(in, kPositionRoot, state.lastPositionNode, positionLeaves);
        EXPECT_EQ(static_cast<int>(positionLeaves.size()), (state.lastPositionNode - kPositionRoot) / 2 + 1);
    }
}

struct InitialCode {
    Method method;
    const char* bits;
    uint16_t symbol;
};

TEST(AdaptiveHuffman, InitialSymbolCodes) {
    const InitialCode cases[] = {
        {Method::kLh2, "1 1100 0100", 0},           {Method::kLh2, "0000 0000", 60},
        {Method::kLh2, "1110 0001 0000 0000", 285}, {Method::kLh2, "1110 0001 1010 1011", 285 + 0xAB},
        {Method::kLh1, "1 1000 1100", 0},           {Method::kLh1, "1100 0101", 313},  // no escape bits follow
    };
    for (const InitialCode& c : cases) {
        Started d(c.method, BitWriter().Put(c.bits));
        EXPECT_EQ(d.Symbol(), c.symbol) << c.bits;
        EXPECT_TRUE(d.AtMarker()) << c.bits;
        EXPECT_EQ(d.in->errorFlag, 0);
        ExpectValidState(d.in, d.state(), c.method == Method::kLh2);
    }
}

TEST(AdaptiveHuffman, StartedTreesAreValid) {
    Started lh1(Method::kLh1, BitWriter());
    EXPECT_EQ(lh1.state().escapeSymbol, 512);
    ExpectValidState(lh1.in, lh1.state(), false);
    Started lh2(Method::kLh2, BitWriter());
    EXPECT_EQ(lh2.state().escapeSymbol, 285);
    EXPECT_EQ(lh2.state().positionLimit, 8192u);
    ExpectValidState(lh2.in, lh2.state(), true);
}

TEST(AdaptiveHuffman, Lh1DistancesUseTheFixedCode) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"000 000000", 0},           {"000 101010", 42},         {"0010 000000", 64},        {"0010 111111", 127},
        {"0100 000001", 3 * 64 + 1}, {"1111 1111 000000", 4032}, {"1111 1111 111111", 4095},
    };
    for (const auto& [bits, distance] : cases) {
        Started d(Method::kLh1, BitWriter().Put(bits));
        EXPECT_EQ(d.Distance(), distance) << bits;
        EXPECT_TRUE(d.AtMarker()) << bits;
    }
}

TEST(AdaptiveHuffman, Lh2FirstDistancesTakeNoTreeBits) {
    Started d(Method::kLh2, BitWriter().Put("101101 000111"));
    d.place.produced = 10;
    EXPECT_EQ(d.Distance(), 45u);
    d.place.produced = 64;  // not yet more than 64
    EXPECT_EQ(d.Distance(), 7u);
    EXPECT_TRUE(d.AtMarker());
    EXPECT_EQ(d.state().lastPositionNode, kPositionRoot);
    EXPECT_EQ(d.state().nextGrowth, 64u);
    EXPECT_EQ(d.state().positionTotal, 2);
    EXPECT_EQ(d.in->views.nodeWeight[kPositionRoot], 1);  // a lone root gains no weight
}

TEST(AdaptiveHuffman, Lh2SplitsTheRootForTheSecondCode) {
    // The first distance after 64 bytes adds code 1; bit 0 then picks it.
    Started d(Method::kLh2, BitWriter().Put("0 000011"));
    d.place.produced = 65;
    EXPECT_EQ(d.Distance(), 64u + 3);
    EXPECT_TRUE(d.AtMarker());
    const lzhf::WorkBuffers& b = d.in->views;
    EXPECT_EQ(d.state().lastPositionNode, 630);
    EXPECT_EQ(d.state().nextGrowth, 128u);
    EXPECT_EQ(b.nodeWeight[kPositionRoot], 0xFFFF);
    EXPECT_EQ(b.nodeChild[kPositionRoot], 630);
    // Code 1 came in at 630 with weight 1 beside code 0 (weight 1 at 629);
    // its use moved it to the front of that run.
    EXPECT_EQ(b.nodeChild[629], ~315);
    EXPECT_EQ(b.nodeWeight[629], 2);
    EXPECT_EQ(b.nodeChild[630], ~314);
    EXPECT_EQ(b.nodeWeight[630], 1);
    ExpectValidState(d.in, d.state(), true);
}

TEST(AdaptiveHuffman, Lh2GrowsSeveralCodesAtOnce) {
    // After codes 1, 2 and 3 join: 11 code 1, 10 code 0, 01 code 2, 00 code 3.
    Started d(Method::kLh2, BitWriter().Put("01 111111"));
    d.place.produced = 200;
    EXPECT_EQ(d.Distance(), 2u * 64 + 63);
    EXPECT_TRUE(d.AtMarker());
    EXPECT_EQ(d.state().nextGrowth, 256u);
    EXPECT_EQ(d.state().lastPositionNode, 634);
    ExpectValidState(d.in, d.state(), true);
}

TEST(AdaptiveHuffman, Lh2StopsGrowingAtTheWindowSize) {
    Started d(Method::kLh2, BitWriter().Put(0, 32));
    d.place.produced = 100000;
    EXPECT_LT(d.Distance(), 8192u);
    EXPECT_EQ(d.state().nextGrowth, 0xFFFFFFFFu);
    EXPECT_EQ(d.state().lastPositionNode, 882);
    ExpectValidState(d.in, d.state(), true);
}

TEST(AdaptiveHuffman, HalvesWeightsWhenTheRootReaches32768) {
    // Leaf weights 32767, 3, 2, 1, 1, ... in node order (symbols 285, 284,
    // 283, ...); only leaves and blocks matter to the rebuild.
    Started d(Method::kLh2, BitWriter().Put("0000 0000"));
    const lzhf::WorkBuffers& b = d.in->views;
    b.nodeWeight[b.leafNode[285]] = 32767;
    b.nodeWeight[b.leafNode[284]] = 3;
    b.nodeWeight[b.leafNode[283]] = 2;
    b.nodeWeight[0] = 32768;
    EXPECT_EQ(d.Symbol(), 60);  // walked on the old tree
    EXPECT_EQ(b.nodeWeight[b.leafNode[285]], 16384);
    EXPECT_EQ(b.nodeWeight[b.leafNode[284]], 2);
    EXPECT_EQ(b.nodeWeight[b.leafNode[283]], 1);
    EXPECT_EQ(b.nodeWeight[b.leafNode[0]], 1);
    EXPECT_EQ(b.nodeWeight[b.leafNode[60]], 2);  // 1 after halving, then counted
    EXPECT_EQ(b.nodeWeight[0], 16384 + 2 + 1 + 283 + 1);
    ExpectValidState(d.in, d.state(), true);
}

// The code of a leaf in the current tree, read from its path to the root.
std::string CodeOf(const lzhf::FilterInstance* in, int node) {
    const lzhf::WorkBuffers& b = in->views;
    std::string code;
    while (node != 0) {
        int parent = b.nodeParent[node];
        code.insert(code.begin(), node == b.nodeChild[parent] - 1 ? '1' : '0');
        node = parent;
    }
    return code;
}

// Leaf weights that halve to Fibonacci numbers (10946, 6765, ... 233),
// then 1s, rebuild into a tree deeper than 16 levels, whose walk must fetch
// fresh bits on the way down.
TEST(AdaptiveHuffman, CodesLongerThanSixteenBitsDecode) {
    auto skew = [](lzhf::FilterInstance* in) {
        const uint16_t fibonacci[] = {10946, 6765, 4181, 2584, 1597, 987, 610, 377, 233};
        const lzhf::WorkBuffers& b = in->views;
        for (int k = 0; k < 9; ++k) b.nodeWeight[b.leafNode[285 - k]] = static_cast<uint16_t>(2 * fibonacci[k]);
        b.nodeWeight[0] = 32768;
    };
    std::string code;
    int symbol;
    {
        Started probe(Method::kLh2, BitWriter().Put("0000 0000"));
        skew(probe.in);
        ASSERT_EQ(probe.Symbol(), 60);
        const int last = 2 * 286 - 2;
        symbol = ~probe.in->views.nodeChild[last];
        code = CodeOf(probe.in, last);
    }
    ASSERT_GT(code.size(), 16u);
    Started d(Method::kLh2, BitWriter().Put("0000 0000").Put(code));
    skew(d.in);
    EXPECT_EQ(d.Symbol(), 60);
    EXPECT_EQ(d.Symbol(), symbol);
    EXPECT_TRUE(d.AtMarker());
    ExpectValidState(d.in, d.state(), true);
}

TEST(AdaptiveHuffman, HalvesThePositionTreeWhenItsTotalReaches32768) {
    Started d(Method::kLh2, BitWriter().Put(0, 7).Put(0, 7));
    d.place.produced = 100000;
    d.Distance();  // all 128 codes present
    const lzhf::WorkBuffers& b = d.in->views;
    const uint16_t weights[] = {32767, 3, 2};
    for (int n = 0, leaf = 0; n < 3; ++leaf)
        if (b.nodeChild[629 + leaf] < 0) b.nodeWeight[629 + leaf] = weights[n++];
    d.state().positionTotal = 32768;
    d.Distance();
    EXPECT_EQ(b.nodeWeight[kPositionRoot], 0xFFFF);
    EXPECT_EQ(d.state().positionTotal, 16384 + 2 + 1 + 125 + 1);
    std::vector<uint16_t> leafWeights;
    for (int n = 629; n <= 882; ++n)
        if (b.nodeChild[n] < 0) leafWeights.push_back(b.nodeWeight[n]);
    ASSERT_EQ(leafWeights.size(), 128u);
    EXPECT_EQ(leafWeights[0], 16384);
    EXPECT_EQ(leafWeights[1], 2);
    ExpectValidState(d.in, d.state(), true);
}

// A small stand-in for the window loop: decodes `symbols` symbols, keeping
// place.produced as the loop does, and checks every result's range.
// Answers how often the symbol tree was halved.
int DecodeRandomBits(Method method, uint32_t seed, size_t symbols) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(symbols * 3);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random() | random());  // mostly 1 bits: heavy codes, many matches
    fixture::FamilyRun<lzhf::AdaptiveFamily> d(RowOf(method), bytes, Soil);
    int rebuilds = 0;
    const uint32_t symbolLimit = method == Method::kLh1 ? 314 : 285 + 256;
    const uint32_t windowSize = 1u << lzhf::kMethodParameters[RowOf(method)].windowBits;
    for (size_t i = 0; i < symbols; ++i) {
        uint16_t lastRoot = d.in->views.nodeWeight[0];
        uint32_t symbol = d.Symbol();
        EXPECT_LT(symbol, symbolLimit);
        rebuilds += d.in->views.nodeWeight[0] < lastRoot;
        if (symbol < 256) {
            ++d.place.produced;
            continue;
        }
        uint32_t distance = d.Distance();
        EXPECT_LT(distance, windowSize);
        d.place.produced += symbol - 253u;
        if (i % 4096 == 0) ExpectValidState(d.in, d.family->State(), method == Method::kLh2);
        if (testing::Test::HasFailure()) break;
    }
    ExpectValidState(d.in, d.family->State(), method == Method::kLh2);
    EXPECT_EQ(d.in->errorFlag, 0);
    EXPECT_FALSE(d.bits.Failed());
    return rebuilds;
}

TEST(AdaptiveHuffman, ArbitraryBitsKeepTheTreesValidThroughRebuilds) {
    EXPECT_GE(DecodeRandomBits(Method::kLh1, 1, 120000), 2);
    EXPECT_GE(DecodeRandomBits(Method::kLh2, 2, 120000), 2);
}

// Past the marker only zero bits follow the data: the first symbol that
// takes one fails the reader, and the trees stay whole.
TEST(AdaptiveHuffman, BitsPastThePackedDataFailTheReader) {
    Started d(Method::kLh2, BitWriter());
    d.bits.TakeRefilled(16);
    EXPECT_FALSE(d.bits.Failed()) << "the data's own bits";
    ASSERT_LT(d.Symbol(), 541u);
    EXPECT_TRUE(d.bits.Failed());
    ExpectValidState(d.in, d.state(), true);
}

TEST(AdaptiveHuffman, LengthStepsGiveTheFixedLengths) {
    const uint8_t* lengths = lzhf::kLh1FixedPositions.lengths;
    std::string seen;
    for (int i = 0; i < 64; ++i) seen += static_cast<char>('0' + lengths[i]);
    EXPECT_EQ(seen, "3444" + std::string(8, '5') + std::string(12, '6') + std::string(24, '7') + std::string(16, '8'));
}

}  // namespace
