// Adaptive Huffman decoding for -lh1- and -lh2-.  Encoder and decoder start
// from the same trees and update them identically after every code, so the
// packed data carries no tables.
//
// Both trees live in the same node arrays.  The symbol tree uses nodes
// 0 .. 2 * symbolCount - 2 with its root at 0; the -lh2- position tree uses
// nodes 628 .. 882 with its root at 628.  Node numbers rise as weights fall,
// and siblings are adjacent: an internal node holds in nodeChild the higher
// of its two children c - 1 and c, a leaf holds ~code (always negative).
//
// An update raises the weights on the path from a leaf to the root.  Before
// a node's weight rises, its contents move to the lowest-numbered node of
// the same weight, its leader, so that weights stay ordered.  Weights never
// rise along node numbers, so the nodes of one weight are consecutive and a
// node is its own leader when the node before it weighs more, as most are:
// the update compares neighbours' weights, and only the few nodes that must
// move look further.  A root weighs more than any node of its tree (the
// -lh2- position root carries 0xFFFF once it has children), so no search
// passes it.
#include "adaptive_huffman.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../interface/instance.h"
#include "table_position.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint32_t kPositionRoot = 628;
constexpr int kPositionLeafBase = 314;     // leaf code of position code 0
constexpr uint16_t kRebuildTotal = 32768;  // halve the weights when a total reaches this
constexpr uint16_t kDetachedRootWeight = 0xFFFF;
constexpr uint32_t kGrowthStep = 64;
constexpr uint32_t kNoMoreGrowth = 0xFFFFFFFFu;
constexpr int kNoEscape = 512;
constexpr uint32_t kLh1LongestMatch = 313 - kLengthBias;
constexpr uint32_t kLh2LongestMatch = 285 + 255 - kLengthBias;  // the escape symbol and 8 bits
static_assert(kLh2LongestMatch + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

// After node now holds its contents (a subtree or a leaf), point its
// children or its leaf code back at node.  Both kinds are stores of node
// to two places (a leaf's twice to one), chosen without a branch: which
// kind a node holds after a move is a coin toss to the predictor.
inline void AttachContents(const AdaptiveTrees& t, uint32_t node, int contents) {
    const bool inner = contents > 0;
    uint16_t* const first = inner ? t.nodeParent + (contents - 1) : t.leafNode + ~contents;
    uint16_t* const second = inner ? t.nodeParent + contents : first;
    *first = static_cast<uint16_t>(node);
    *second = static_cast<uint16_t>(node);
}

// The walk takes two levels per lookup through the pair table.  Siblings
// c - 1 (odd) and c (even) form pair c / 2, whose four entries, indexed by
// the next two bits, say where those bits lead from the pair's parent: 1
// then b goes to node c - 1 and then to its child for b, 0 then b likewise
// through node c.  An entry is either the index of the next pair's entries
// (4 * pair, never 0) or, at a leaf, ~(2 * code + 1 when only the first bit
// was needed).  A node's half of its pair, and its entry in the half of its
// parent, depend only on what the node holds, so they are rebuilt where
// contents are made and move with them when an update exchanges them.  The
// roots belong to no pair: their halves land in pairs 0 and 314, which no
// walk reads.
inline int16_t PairEntry(int contents, int oneBit) {
    return static_cast<int16_t>(contents > 0 ? 2 * contents : ~(2 * ~contents + oneBit));
}

inline int16_t* PairHalf(int16_t* pairs, size_t node) { return pairs + 4 * ((node + 1) / 2) + 2 * (node & 1); }

void RefreshPairHalf(const AdaptiveTrees& t, uint32_t node) {
    const int contents = t.nodeChild[node];
    int16_t* const half = PairHalf(t.pairSteps, node);
    if (contents > 0) {
        half[0] = PairEntry(t.nodeChild[contents], 0);
        half[1] = PairEntry(t.nodeChild[contents - 1], 0);
    } else {
        half[0] = half[1] = PairEntry(contents, 1);
    }
}

// Nodes p and q, neither a root, have exchanged contents.
inline void SwapPairs(const AdaptiveTrees& t, uint32_t p, uint32_t q) {
    int16_t* const pairs = t.pairSteps;
    uint32_t halfP;
    uint32_t halfQ;
    std::memcpy(&halfP, PairHalf(pairs, p), sizeof halfP);
    std::memcpy(&halfQ, PairHalf(pairs, q), sizeof halfQ);
    std::memcpy(PairHalf(pairs, p), &halfQ, sizeof halfQ);
    std::memcpy(PairHalf(pairs, q), &halfP, sizeof halfP);
    int16_t* const entryP = PairHalf(pairs, t.nodeParent[p]) + (p & 1);
    int16_t* const entryQ = PairHalf(pairs, t.nodeParent[q]) + (q & 1);
    const int16_t held = *entryP;
    *entryP = *entryQ;
    *entryQ = held;
}

void StartSymbolTree(const AdaptiveTrees& t, AdaptiveState& s, int maxMatch) {
    const int count = s.symbolCount;
    s.escapeSymbol = count < maxMatch + 254 ? count - 1 : kNoEscape;
    for (int symbol = 0; symbol < count; ++symbol) {
        const int j = 2 * count - 2 - symbol;
        t.nodeWeight[j] = 1;
        t.nodeChild[j] = static_cast<int16_t>(~symbol);
        t.leafNode[symbol] = static_cast<uint16_t>(j);
    }
    for (int i = count - 2; i >= 0; --i) {
        const int child = 2 * i + 2;
        t.nodeChild[i] = static_cast<int16_t>(child);
        t.nodeWeight[i] = static_cast<uint16_t>(t.nodeWeight[child - 1] + t.nodeWeight[child]);
        t.nodeParent[child - 1] = static_cast<uint16_t>(i);
        t.nodeParent[child] = static_cast<uint16_t>(i);
    }
    for (int i = 0; i <= 2 * count - 2; ++i) RefreshPairHalf(t, static_cast<uint32_t>(i));
}

void StartPositionTree(const AdaptiveTrees& t, AdaptiveState& s, uint32_t windowBits) {
    t.nodeWeight[kPositionRoot] = 1;
    t.nodeChild[kPositionRoot] = static_cast<int16_t>(~kPositionLeafBase);
    t.leafNode[kPositionLeafBase] = kPositionRoot;
    s.lastPositionNode = kPositionRoot;
    s.positionTotal = 0;
    s.nextGrowth = kGrowthStep;
    s.positionLimit = 1u << windowBits;
}

// The leader of node q, whose weight is `weight` and whose neighbour q - 1
// weighs the same: the lowest-numbered node of that weight.  A root weighs
// more than its tree, so the search stops above it; eight weights are
// compared at a time, the highest lane that differs marks the end.
inline uint32_t FindLeader(const uint16_t* nodeWeight, uint32_t q, uint16_t weight) {
#if defined(__SSE2__)
    const __m128i same = _mm_set1_epi16(static_cast<int16_t>(weight));
    for (uint32_t top = q; top >= 8; top -= 8) {
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nodeWeight + top - 8));
        const auto differ = static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi16(lanes, same)) & 0xFFFF);
        if (differ != 0) return top - 8 + static_cast<uint32_t>(31 - __builtin_clz(differ)) / 2 + 1;
    }
#endif
    uint32_t leader = q - 1;
    while (nodeWeight[leader - 1] == weight) --leader;
    return leader;
}

// Moves the contents of node q, whose weight is `weight`, to its leader,
// and answers the leader.  Out of line: only about one node in ten must
// move.
[[gnu::noinline]] uint32_t MoveToLeader(const AdaptiveTrees& t, uint32_t q, uint16_t weight) {
    int16_t* const nodeChild = t.nodeChild;
    const uint32_t leader = FindLeader(t.nodeWeight, q, weight);
    const int16_t moving = nodeChild[q];
    const int16_t displaced = nodeChild[leader];
    nodeChild[q] = displaced;
    nodeChild[leader] = moving;
    AttachContents(t, q, displaced);
    AttachContents(t, leader, moving);
    SwapPairs(t, q, leader);
    return leader;
}

// Raises the weights on the path from node q to the root, each after
// moving the node's contents to its leader where it has one, so that
// weights stay ordered.
inline void RaisePath(const AdaptiveTrees& t, uint32_t q, uint32_t root) {
    uint16_t* const nodeWeight = t.nodeWeight;
    const uint16_t* const nodeParent = t.nodeParent;
    do {
        const uint16_t weight = nodeWeight[q];
        if (nodeWeight[q - 1] == weight) [[unlikely]]
            q = MoveToLeader(t, q, weight);
        nodeWeight[q] = static_cast<uint16_t>(weight + 1);
        q = nodeParent[q];
    } while (q != root);
}

// Halves every leaf weight (rounding up, so no leaf drops to 0) and rebuilds
// the tree on nodes [first, end) from the leaves, which keep their order.
[[gnu::noinline]] void RebuildTree(const AdaptiveTrees& t, int first, int end) {
    int leaves = first;
    for (int i = first; i < end; ++i) {
        if (t.nodeChild[i] < 0) {
            t.nodeWeight[leaves] = static_cast<uint16_t>((t.nodeWeight[i] + 1) / 2);
            t.nodeChild[leaves] = t.nodeChild[i];
            ++leaves;
        }
    }

    // Fill from the top end down: pair the two nodes above, then place every
    // leaf not heavier than the pair behind their parent, so an internal node
    // comes before the leaves of equal weight.
    int leaf = leaves - 1;
    int k = end - 1;
    int pair = end - 2;
    auto moveLeaf = [&] {
        t.nodeWeight[k] = t.nodeWeight[leaf];
        t.nodeChild[k] = t.nodeChild[leaf];
        --k;
        --leaf;
    };
    while (k >= first) {
        while (k >= pair) moveLeaf();
        unsigned weight = t.nodeWeight[pair] + t.nodeWeight[pair + 1];
        while (leaf >= first && t.nodeWeight[leaf] <= weight) moveLeaf();
        t.nodeWeight[k] = static_cast<uint16_t>(weight);
        t.nodeChild[k] = static_cast<int16_t>(pair + 1);
        --k;
        pair -= 2;
    }

    for (int i = first; i < end; ++i) {
        AttachContents(t, static_cast<uint32_t>(i), t.nodeChild[i]);
        RefreshPairHalf(t, static_cast<uint32_t>(i));
    }
}

// The update after a walk to `symbol`, whose node the walk found as `leaf`.
inline void UpdateSymbolTree(const AdaptiveTrees& t, const AdaptiveState& s, int symbol, uint32_t leaf) {
    if (t.nodeWeight[0] == kRebuildTotal) [[unlikely]] {
        RebuildTree(t, 0, 2 * s.symbolCount - 1);
        leaf = t.leafNode[symbol];
    }
    ++t.nodeWeight[0];
    RaisePath(t, leaf, 0);
}

// The position root carries 0xFFFF once it has children, so that no other
// node can share its weight; positionTotal holds the real total.  `leaf`
// is the code's node, as a walk found it.
void UpdatePositionTree(const AdaptiveTrees& t, AdaptiveState& s, int code, uint32_t leaf) {
    if (s.positionTotal == kRebuildTotal) {
        RebuildTree(t, kPositionRoot, s.lastPositionNode + 1);
        s.positionTotal = t.nodeWeight[kPositionRoot];
        t.nodeWeight[kPositionRoot] = kDetachedRootWeight;
        leaf = t.leafNode[kPositionLeafBase + code];
    }
    if (leaf != kPositionRoot) RaisePath(t, leaf, kPositionRoot);
    ++s.positionTotal;
}

// Splits the last node, always a leaf, into its old leaf and the new code.
void AddPositionLeaf(const AdaptiveTrees& t, AdaptiveState& s, int code) {
    const int m = s.lastPositionNode;
    const int r = m + 1;
    const int q = m + 2;

    t.nodeChild[r] = t.nodeChild[m];
    t.leafNode[~t.nodeChild[r]] = static_cast<uint16_t>(r);
    t.nodeChild[q] = static_cast<int16_t>(~(kPositionLeafBase + code));
    t.nodeChild[m] = static_cast<int16_t>(q);
    t.nodeWeight[r] = t.nodeWeight[m];
    t.nodeWeight[q] = 0;
    if (m == kPositionRoot) t.nodeWeight[kPositionRoot] = kDetachedRootWeight;
    t.nodeParent[q] = static_cast<uint16_t>(m);
    t.nodeParent[r] = static_cast<uint16_t>(m);
    s.lastPositionNode = q;
    t.leafNode[kPositionLeafBase + code] = static_cast<uint16_t>(q);
    RefreshPairHalf(t, static_cast<uint32_t>(r));
    RefreshPairHalf(t, static_cast<uint32_t>(q));
    RefreshPairHalf(t, static_cast<uint32_t>(m));
    if (m != static_cast<int>(kPositionRoot))
        PairHalf(t.pairSteps, t.nodeParent[m])[m & 1] = PairEntry(t.nodeChild[m], 0);
    UpdatePositionTree(t, s, code, static_cast<uint32_t>(q));
}

// Walks from root to a leaf, one bit per level (1: the lower-numbered
// child), two levels per step through the pair table.  Bits are peeked and
// consumed 32 at a time, then the remainder at the end.  The trees are
// always whole, so every walk ends at a leaf.  Answers the leaf code, and
// in `node` the leaf's node: each step works out the two nodes its bits
// pass through, off the chain of table reads, so that the update can start
// from the leaf without waiting for a look-up of the code's node.
inline int WalkTree(const AdaptiveTrees& t, BitReader& br, uint32_t root, uint32_t& node) {
    const int child = t.nodeChild[root];
    node = root;
    if (child <= 0) return ~child;
    const int16_t* const pairs = t.pairSteps;
    intptr_t entry = intptr_t{2} * child;
    uint32_t steps = 0;
    uint32_t first;
    uint32_t second;
    do {
        if (steps == 32) {
            br.Skip(32);
            br.Refill();
            steps = 0;
        }
        const auto two = static_cast<uint32_t>((br.bits << steps) >> 62);
        first = static_cast<uint32_t>(entry / 2) - (two >> 1);
        second = static_cast<uint32_t>(t.nodeChild[first]) - (two & 1);
        entry = pairs[entry + static_cast<intptr_t>(two)];
        steps += 2;
    } while (entry > 0);
    const int leaf = ~static_cast<int>(entry);
    br.Skip(steps - static_cast<uint32_t>(leaf & 1));
    node = (leaf & 1) != 0 ? first : second;
    return leaf >> 1;
}

}  // namespace

AdaptiveFamily::AdaptiveFamily(FilterInstance* in, BitReader&, const MethodParameters& method, uint8_t*)
    : in_(in),
      trees_{in->views.nodeChild, in->views.nodeParent, in->views.nodeWeight, in->views.pairSteps, in->views.leafNode},
      fixedPositions_(method.positionAlphabet != 0) {
    if (fixedPositions_) {
        state_.symbolCount = 314;
        longestMatch_ = kLh1LongestMatch;
        StartSymbolTree(trees_, state_, 60);
        return;
    }
    state_.symbolCount = 286;
    longestMatch_ = kLh2LongestMatch;
    StartSymbolTree(trees_, state_, 256);
    StartPositionTree(trees_, state_, method.windowBits);
}

// A symbol of the tree (t, a copy of trees_ kept in the caller's locals),
// with the escape's extra length.
inline uint32_t AdaptiveFamily::TakeSymbol(const AdaptiveTrees& t, BitReader& br) {
    uint32_t leaf;
    const int symbol = WalkTree(t, br, 0, leaf);
    UpdateSymbolTree(t, state_, symbol, leaf);
    if (symbol != state_.escapeSymbol) return static_cast<uint32_t>(symbol);
    return static_cast<uint32_t>(symbol) + br.TakeRefilled(8);
}

// -lh1-: the fixed position code.  -lh2-: the position tree, which grows as
// the output does; `produced` excludes the match whose distance comes next,
// so code k joins the tree at the first distance decoded after more than
// 64 * k bytes.
inline uint32_t AdaptiveFamily::TakeDistance(const AdaptiveTrees& t, BitReader& br, uint64_t produced) {
    if (fixedPositions_) return DecodeTablePosition(in_, br, kLh1PositionCode);
    while (produced > state_.nextGrowth) {
        AddPositionLeaf(t, state_, static_cast<int>(state_.nextGrowth / kGrowthStep));
        state_.nextGrowth += kGrowthStep;
        if (state_.nextGrowth >= state_.positionLimit) state_.nextGrowth = kNoMoreGrowth;
    }
    uint32_t leaf;
    const int code = WalkTree(t, br, kPositionRoot, leaf) - kPositionLeafBase;
    UpdatePositionTree(t, state_, code, leaf);
    return static_cast<uint32_t>(code) * 64 + br.TakeRefilled(6);
}

uint32_t AdaptiveFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    const AdaptiveTrees t = trees_;
    return TakeSymbol(t, br);
}

uint32_t AdaptiveFamily::DecodeDistance(BitReader& br, const WindowPlace& at) {
    const AdaptiveTrees t = trees_;
    return TakeDistance(t, br, at.produced);
}

// Items one after the other, without the loop's checks between them.  With
// 16 bytes in the buffer at the start of an item, every bit the item takes
// is the member's own: the weights allow no code deeper than the Fibonacci
// bound of their total (at most 22 levels below a root of 32768), so two
// walks and 14 bits take far fewer than 128 bits.
[[gnu::flatten, gnu::noinline]] uint32_t AdaptiveFamily::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos,
                                                                   uint32_t limit) {
    const AdaptiveTrees t = trees_;
    const uint32_t start = pos;
    BitReader br = brIn;
    uint8_t* const window = run.window;
    while (pos < limit && br.end - br.next >= 16) {
        br.Refill();
        const uint32_t symbol = TakeSymbol(t, br);
        if (symbol < 256) {
            window[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        br.Refill();
        const uint32_t distance = TakeDistance(t, br, run.produced + (pos - start));
        pos = CopyRunMatch(run, pos, distance, symbol - kLengthBias);
    }
    brIn = br;
    return pos;
}

[[gnu::flatten]] void DecodeAdaptiveMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<AdaptiveFamily>(in, method);
}

}  // namespace lzhf
