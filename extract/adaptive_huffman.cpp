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
// Runs of equal weight form blocks, and blockLeader names the lowest node of
// each, so an update finds the node to swap with in one lookup.  Block 0 is
// never handed out; nodeBlock entries outside the trees stay 0, which is why
// comparing nodeBlock[q + 1] past the last node is harmless.
#include "adaptive_huffman.h"

#include <cstring>

#include "../interface/instance.h"
#include "table_position.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr int kPositionRoot = 628;
constexpr int kPositionLeafBase = 314;     // leaf code of position code 0
constexpr uint16_t kRebuildTotal = 32768;  // halve the weights when a total reaches this
constexpr uint16_t kDetachedRootWeight = 0xFFFF;
constexpr uint32_t kGrowthStep = 64;
constexpr uint32_t kNoMoreGrowth = 0xFFFFFFFFu;
constexpr int kNoEscape = 512;
constexpr uint32_t kLh1LongestMatch = 313 - kLengthBias;
constexpr uint32_t kLh2LongestMatch = 285 + 255 - kLengthBias;  // the escape symbol and 8 bits
static_assert(kLh2LongestMatch + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

// Every block number the buffers can hold is on the stack; valid trees never
// need more than their node count.  An empty stack can only mean damage.
int16_t TakeBlock(FilterInstance* in, AdaptiveState& s) {
    if (s.nextFreeBlock >= static_cast<int32_t>(kTreeNodes)) {
        in->errorFlag = 1;
        return 0;
    }
    return static_cast<int16_t>(in->views.freeBlocks[s.nextFreeBlock++]);
}

void ReleaseBlock(FilterInstance* in, AdaptiveState& s, int16_t block) {
    if (s.nextFreeBlock <= 0) {
        in->errorFlag = 1;
        return;
    }
    in->views.freeBlocks[--s.nextFreeBlock] = static_cast<uint16_t>(block);
}

void LeadNewBlock(FilterInstance* in, AdaptiveState& s, int node) {
    int16_t block = TakeBlock(in, s);
    in->views.nodeBlock[node] = block;
    in->views.blockLeader[block] = static_cast<uint16_t>(node);
}

// After node now holds `child` (a subtree or a leaf), point its children or
// its leaf code back at node.
void AttachContents(FilterInstance* in, int node) {
    const WorkBuffers& b = in->views;
    int child = b.nodeChild[node];
    if (child > 0) {
        b.nodeParent[child - 1] = static_cast<uint16_t>(node);
        b.nodeParent[child] = static_cast<uint16_t>(node);
    } else {
        b.leafNode[~child] = static_cast<uint16_t>(node);
    }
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

void RefreshPairHalf(const WorkBuffers& b, uint32_t node) {
    const int contents = b.nodeChild[node];
    int16_t* const half = PairHalf(b.pairSteps, node);
    if (contents > 0) {
        half[0] = PairEntry(b.nodeChild[contents], 0);
        half[1] = PairEntry(b.nodeChild[contents - 1], 0);
    } else {
        half[0] = half[1] = PairEntry(contents, 1);
    }
}

// Nodes p and q, neither a root, have exchanged contents.
inline void SwapPairs(const WorkBuffers& b, uint32_t p, uint32_t q) {
    int16_t* const pairs = b.pairSteps;
    uint32_t halfP;
    uint32_t halfQ;
    std::memcpy(&halfP, PairHalf(pairs, p), sizeof halfP);
    std::memcpy(&halfQ, PairHalf(pairs, q), sizeof halfQ);
    std::memcpy(PairHalf(pairs, p), &halfQ, sizeof halfQ);
    std::memcpy(PairHalf(pairs, q), &halfP, sizeof halfP);
    int16_t* const entryP = PairHalf(pairs, b.nodeParent[p]) + (p & 1);
    int16_t* const entryQ = PairHalf(pairs, b.nodeParent[q]) + (q & 1);
    const int16_t held = *entryP;
    *entryP = *entryQ;
    *entryQ = held;
}

void StartSymbolTree(FilterInstance* in, AdaptiveState& s, int maxMatch) {
    const WorkBuffers& b = in->views;
    const int count = s.symbolCount;
    s.escapeSymbol = count < maxMatch + 254 ? count - 1 : kNoEscape;

    for (uint32_t n = 0; n < kTreeNodes; ++n) {
        b.freeBlocks[n] = static_cast<uint16_t>(n);
        b.nodeBlock[n] = 0;
    }
    for (int symbol = 0; symbol < count; ++symbol) {
        int j = 2 * count - 2 - symbol;
        b.nodeWeight[j] = 1;
        b.nodeChild[j] = static_cast<int16_t>(~symbol);
        b.nodeBlock[j] = 1;
        b.leafNode[symbol] = static_cast<uint16_t>(j);
    }
    s.nextFreeBlock = 2;
    b.blockLeader[1] = static_cast<uint16_t>(count - 1);

    for (int i = count - 2; i >= 0; --i) {
        int child = 2 * i + 2;
        b.nodeChild[i] = static_cast<int16_t>(child);
        b.nodeWeight[i] = static_cast<uint16_t>(b.nodeWeight[child - 1] + b.nodeWeight[child]);
        b.nodeParent[child - 1] = static_cast<uint16_t>(i);
        b.nodeParent[child] = static_cast<uint16_t>(i);
        if (b.nodeWeight[i] == b.nodeWeight[i + 1]) {
            b.nodeBlock[i] = b.nodeBlock[i + 1];
            b.blockLeader[b.nodeBlock[i]] = static_cast<uint16_t>(i);
        } else {
            LeadNewBlock(in, s, i);
        }
    }
    for (int i = 0; i <= 2 * count - 2; ++i) RefreshPairHalf(b, static_cast<uint32_t>(i));
}

void StartPositionTree(FilterInstance* in, AdaptiveState& s, uint32_t windowBits) {
    const WorkBuffers& b = in->views;
    b.nodeWeight[kPositionRoot] = 1;
    b.nodeChild[kPositionRoot] = static_cast<int16_t>(~kPositionLeafBase);
    b.leafNode[kPositionLeafBase] = kPositionRoot;
    LeadNewBlock(in, s, kPositionRoot);
    s.lastPositionNode = kPositionRoot;
    s.positionTotal = 0;
    s.nextGrowth = kGrowthStep;
    s.positionLimit = 1u << windowBits;
}

// Raises the weight of node q by one, first moving its contents to the front
// of its block so that weights stay ordered.  Answers the parent of the node
// whose weight rose.
inline uint32_t SwapAndIncrement(FilterInstance* in, AdaptiveState& s, uint32_t q) {
    int16_t* const nodeChild = in->views.nodeChild;
    int16_t* const nodeBlock = in->views.nodeBlock;
    uint16_t* const blockLeader = in->views.blockLeader;
    uint16_t* const nodeWeight = in->views.nodeWeight;
    const uint16_t block = static_cast<uint16_t>(nodeBlock[q]);
    const uint32_t leader = blockLeader[block];

    if (leader != q) {
        int16_t held = nodeChild[q];
        nodeChild[q] = nodeChild[leader];
        nodeChild[leader] = held;
        AttachContents(in, static_cast<int>(q));
        AttachContents(in, static_cast<int>(leader));
        SwapPairs(in->views, q, leader);
        q = leader;
    } else if (static_cast<uint16_t>(nodeBlock[q + 1]) != block) {
        // Alone in its block: the block moves with it, or merges upward.
        ++nodeWeight[q];
        if (nodeWeight[q] == nodeWeight[q - 1]) {
            ReleaseBlock(in, s, static_cast<int16_t>(block));
            nodeBlock[q] = nodeBlock[q - 1];
        }
        return in->views.nodeParent[q];
    }

    // q leads a block of several nodes and leaves it.
    ++blockLeader[block];
    ++nodeWeight[q];
    if (nodeWeight[q] == nodeWeight[q - 1])
        nodeBlock[q] = nodeBlock[q - 1];
    else
        LeadNewBlock(in, s, static_cast<int>(q));
    return in->views.nodeParent[q];
}

// Halves every leaf weight (rounding up, so no leaf drops to 0) and rebuilds
// the tree on nodes [first, end) from the leaves, which keep their order.
[[gnu::noinline]] void RebuildTree(FilterInstance* in, AdaptiveState& s, int first, int end) {
    const WorkBuffers& b = in->views;

    int leaves = first;
    for (int i = first; i < end; ++i) {
        if (b.nodeChild[i] < 0) {
            b.nodeWeight[leaves] = static_cast<uint16_t>((b.nodeWeight[i] + 1) / 2);
            b.nodeChild[leaves] = b.nodeChild[i];
            ++leaves;
        }
        if (b.blockLeader[b.nodeBlock[i]] == i) ReleaseBlock(in, s, b.nodeBlock[i]);
    }

    // Fill from the top end down: pair the two nodes above, then place every
    // leaf not heavier than the pair behind their parent, so an internal node
    // comes before the leaves of equal weight.
    int leaf = leaves - 1;
    int k = end - 1;
    int pair = end - 2;
    auto moveLeaf = [&] {
        b.nodeWeight[k] = b.nodeWeight[leaf];
        b.nodeChild[k] = b.nodeChild[leaf];
        --k;
        --leaf;
    };
    while (k >= first) {
        while (k >= pair) moveLeaf();
        unsigned weight = b.nodeWeight[pair] + b.nodeWeight[pair + 1];
        while (leaf >= first && b.nodeWeight[leaf] <= weight) moveLeaf();
        b.nodeWeight[k] = static_cast<uint16_t>(weight);
        b.nodeChild[k] = static_cast<int16_t>(pair + 1);
        --k;
        pair -= 2;
    }

    for (int i = first; i < end; ++i) {
        AttachContents(in, i);
        RefreshPairHalf(b, static_cast<uint32_t>(i));
        if (i > first && b.nodeWeight[i] == b.nodeWeight[i - 1])
            b.nodeBlock[i] = b.nodeBlock[i - 1];
        else
            LeadNewBlock(in, s, i);
    }
}

void UpdateSymbolTree(FilterInstance* in, AdaptiveState& s, int symbol) {
    const WorkBuffers& b = in->views;
    if (b.nodeWeight[0] == kRebuildTotal) RebuildTree(in, s, 0, 2 * s.symbolCount - 1);
    ++b.nodeWeight[0];
    uint32_t n = b.leafNode[symbol];
    do n = SwapAndIncrement(in, s, n);
    while (n != 0);
}

// The position root carries 0xFFFF once it has children, so that no other
// node can share its block; positionTotal holds the real total.
void UpdatePositionTree(FilterInstance* in, AdaptiveState& s, int code) {
    const WorkBuffers& b = in->views;
    if (s.positionTotal == kRebuildTotal) {
        RebuildTree(in, s, kPositionRoot, s.lastPositionNode + 1);
        s.positionTotal = b.nodeWeight[kPositionRoot];
        b.nodeWeight[kPositionRoot] = kDetachedRootWeight;
    }
    uint32_t n = b.leafNode[kPositionLeafBase + code];
    while (n != kPositionRoot) n = SwapAndIncrement(in, s, n);
    ++s.positionTotal;
}

// Splits the last node, always a leaf, into its old leaf and the new code.
void AddPositionLeaf(FilterInstance* in, AdaptiveState& s, int code) {
    const WorkBuffers& b = in->views;
    const int m = s.lastPositionNode;
    const int r = m + 1;
    const int q = m + 2;

    b.nodeChild[r] = b.nodeChild[m];
    b.leafNode[~b.nodeChild[r]] = static_cast<uint16_t>(r);
    b.nodeChild[q] = static_cast<int16_t>(~(kPositionLeafBase + code));
    b.nodeChild[m] = static_cast<int16_t>(q);
    b.nodeWeight[r] = b.nodeWeight[m];
    b.nodeWeight[q] = 0;
    b.nodeBlock[r] = b.nodeBlock[m];
    if (m == kPositionRoot) {
        b.nodeWeight[kPositionRoot] = kDetachedRootWeight;
        ++b.blockLeader[b.nodeBlock[kPositionRoot]];
    }
    b.nodeParent[q] = static_cast<uint16_t>(m);
    b.nodeParent[r] = static_cast<uint16_t>(m);
    s.lastPositionNode = q;
    b.leafNode[kPositionLeafBase + code] = static_cast<uint16_t>(q);
    RefreshPairHalf(b, static_cast<uint32_t>(r));
    RefreshPairHalf(b, static_cast<uint32_t>(q));
    RefreshPairHalf(b, static_cast<uint32_t>(m));
    if (m != kPositionRoot) PairHalf(b.pairSteps, b.nodeParent[m])[m & 1] = PairEntry(b.nodeChild[m], 0);
    LeadNewBlock(in, s, q);
    UpdatePositionTree(in, s, code);
}

// Walks from root to a leaf, one bit per level (1: the lower-numbered
// child), two levels per step through the pair table.  Bits are peeked and
// consumed 32 at a time, then the remainder at the end.  The trees are
// always whole, so every walk ends at a leaf.  Answers the leaf code.
int WalkTree(FilterInstance* in, BitReader& br, int root) {
    const int child = in->views.nodeChild[root];
    if (child <= 0) return ~child;
    const int16_t* const pairs = in->views.pairSteps;
    intptr_t entry = intptr_t{2} * child;
    uint32_t steps = 0;
    do {
        if (steps == 32) {
            br.Skip(32);
            br.Refill();
            steps = 0;
        }
        entry = pairs[entry + static_cast<intptr_t>((br.bits << steps) >> 62)];
        steps += 2;
    } while (entry > 0);
    const int leaf = ~static_cast<int>(entry);
    br.Skip(steps - static_cast<uint32_t>(leaf & 1));
    return leaf >> 1;
}

}  // namespace

AdaptiveFamily::AdaptiveFamily(FilterInstance* in, BitReader&, const MethodParameters& method, uint8_t*)
    : in_(in), fixedPositions_(method.positionAlphabet != 0) {
    if (fixedPositions_) {
        state_.symbolCount = 314;
        longestMatch_ = kLh1LongestMatch;
        StartSymbolTree(in, state_, 60);
        return;
    }
    state_.symbolCount = 286;
    longestMatch_ = kLh2LongestMatch;
    StartSymbolTree(in, state_, 256);
    StartPositionTree(in, state_, method.windowBits);
}

uint32_t AdaptiveFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    const int symbol = WalkTree(in_, br, 0);
    UpdateSymbolTree(in_, state_, symbol);
    if (in_->errorFlag != 0) br.Fail();  // the block stack ran dry
    if (symbol < 256 || symbol != state_.escapeSymbol) return static_cast<uint32_t>(symbol);
    return static_cast<uint32_t>(symbol) + br.TakeRefilled(8);
}

// -lh2-: the position tree grows as the output does; `produced` excludes
// the match whose distance comes next, so code k joins the tree at the
// first distance decoded after more than 64 * k bytes.
void AdaptiveFamily::GrowPositionTree(uint64_t produced) {
    while (produced > state_.nextGrowth) {
        AddPositionLeaf(in_, state_, static_cast<int>(state_.nextGrowth / kGrowthStep));
        state_.nextGrowth += kGrowthStep;
        if (state_.nextGrowth >= state_.positionLimit) state_.nextGrowth = kNoMoreGrowth;
    }
}

// -lh2-: a code of the position tree.
uint32_t AdaptiveFamily::DecodePositionCode(BitReader& br) {
    const int code = WalkTree(in_, br, kPositionRoot) - kPositionLeafBase;
    UpdatePositionTree(in_, state_, code);
    return static_cast<uint32_t>(code);
}

// -lh1-: the fixed position code.  -lh2-: the position tree.
uint32_t AdaptiveFamily::DecodeDistance(BitReader& br, const WindowPlace& at) {
    if (fixedPositions_) return DecodeTablePosition(in_, br, kLh1PositionCode);
    GrowPositionTree(at.produced);
    const uint32_t code = DecodePositionCode(br);
    if (in_->errorFlag != 0) br.Fail();
    return code * 64 + br.TakeRefilled(6);
}

// Items one after the other, without the loop's checks between them.  With
// 16 bytes in the buffer at the start of an item, no refill within it
// reaches the data's end: the longest codes the weights allow, two walks
// and 14 bits, take far fewer than 128 bits.
uint32_t AdaptiveFamily::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    const uint32_t start = pos;
    BitReader br = brIn;
    uint8_t* const window = run.window;
    while (pos < limit && br.end - br.next >= 16) {
        br.Refill();
        const uint32_t symbol = DecodeSymbol(br, WindowPlace{});
        if (br.Failed()) break;
        if (symbol < 256) {
            window[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        br.Refill();
        const uint32_t distance = DecodeDistance(br, WindowPlace{window, pos, run.produced + (pos - start)});
        if (br.Failed()) break;
        pos = CopyRunMatch(run, pos, distance, symbol - kLengthBias);
    }
    brIn = br;
    return pos;
}

[[gnu::flatten]] void DecodeAdaptiveMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<AdaptiveFamily>(in, method);
}

}  // namespace lzhf
