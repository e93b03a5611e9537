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

#include "bit_reader.h"
#include "code_table.h"

namespace lzhf {

namespace {

constexpr int kPositionRoot = 628;
constexpr int kPositionLeafBase = 314;     // leaf code of position code 0
constexpr uint16_t kRebuildTotal = 32768;  // halve the weights when a total reaches this
constexpr uint16_t kDetachedRootWeight = 0xFFFF;
constexpr uint32_t kGrowthStep = 64;
constexpr uint32_t kNoMoreGrowth = 0xFFFFFFFFu;
constexpr int kNoEscape = 512;

// First value: length of position code 0; then the codes at which the length
// grows by one.
constexpr uint8_t kLengthStepsLh1[] = {3, 1, 4, 12, 24, 48, 0};

// Every block number the buffers can hold is on the stack; valid trees never
// need more than their node count.  An empty stack can only mean damage.
int16_t TakeBlock(FilterInstance* in) {
    if (in->nextFreeBlock >= static_cast<int32_t>(kTreeNodes)) {
        in->errorFlag = 1;
        return 0;
    }
    return static_cast<int16_t>(in->views.freeBlocks[in->nextFreeBlock++]);
}

void ReleaseBlock(FilterInstance* in, int16_t block) {
    if (in->nextFreeBlock <= 0) {
        in->errorFlag = 1;
        return;
    }
    in->views.freeBlocks[--in->nextFreeBlock] = static_cast<uint16_t>(block);
}

void LeadNewBlock(FilterInstance* in, int node) {
    int16_t block = TakeBlock(in);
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

void StartSymbolTree(FilterInstance* in) {
    const WorkBuffers& b = in->views;
    const int count = in->symbolCount;
    in->escapeSymbol = count < in->maxMatch + 254 ? count - 1 : kNoEscape;

    for (uint32_t n = 0; n < kTreeNodes; ++n) {
        b.freeBlocks[n] = static_cast<uint16_t>(n);
        b.nodeBlock[n] = 0;
    }
    for (int s = 0; s < count; ++s) {
        int j = 2 * count - 2 - s;
        b.nodeWeight[j] = 1;
        b.nodeChild[j] = static_cast<int16_t>(~s);
        b.nodeBlock[j] = 1;
        b.leafNode[s] = static_cast<uint16_t>(j);
    }
    in->nextFreeBlock = 2;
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
            LeadNewBlock(in, i);
        }
    }
}

void StartPositionTree(FilterInstance* in) {
    const WorkBuffers& b = in->views;
    b.nodeWeight[kPositionRoot] = 1;
    b.nodeChild[kPositionRoot] = static_cast<int16_t>(~kPositionLeafBase);
    b.leafNode[kPositionLeafBase] = kPositionRoot;
    LeadNewBlock(in, kPositionRoot);
    in->lastPositionNode = kPositionRoot;
    in->positionTotal = 0;
    in->nextGrowth = kGrowthStep;
    in->positionLimit = 1u << in->windowBits;
}

// Raises the weight of node q by one, first moving its contents to the front
// of its block so that weights stay ordered.  Answers the parent of the node
// whose weight rose.
inline int SwapAndIncrement(FilterInstance* in, int q) {
    int16_t* const nodeChild = in->views.nodeChild;
    int16_t* const nodeBlock = in->views.nodeBlock;
    uint16_t* const blockLeader = in->views.blockLeader;
    uint16_t* const nodeWeight = in->views.nodeWeight;
    const int16_t block = nodeBlock[q];
    const int leader = blockLeader[block];

    if (leader != q) {
        int16_t held = nodeChild[q];
        nodeChild[q] = nodeChild[leader];
        nodeChild[leader] = held;
        AttachContents(in, q);
        AttachContents(in, leader);
        q = leader;
    } else if (nodeBlock[q + 1] != block) {
        // Alone in its block: the block moves with it, or merges upward.
        ++nodeWeight[q];
        if (nodeWeight[q] == nodeWeight[q - 1]) {
            ReleaseBlock(in, block);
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
        LeadNewBlock(in, q);
    return in->views.nodeParent[q];
}

// Halves every leaf weight (rounding up, so no leaf drops to 0) and rebuilds
// the tree on nodes [first, end) from the leaves, which keep their order.
void RebuildTree(FilterInstance* in, int first, int end) {
    const WorkBuffers& b = in->views;

    int leaves = first;
    for (int i = first; i < end; ++i) {
        if (b.nodeChild[i] < 0) {
            b.nodeWeight[leaves] = static_cast<uint16_t>((b.nodeWeight[i] + 1) / 2);
            b.nodeChild[leaves] = b.nodeChild[i];
            ++leaves;
        }
        if (b.blockLeader[b.nodeBlock[i]] == i) ReleaseBlock(in, b.nodeBlock[i]);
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
        if (i > first && b.nodeWeight[i] == b.nodeWeight[i - 1])
            b.nodeBlock[i] = b.nodeBlock[i - 1];
        else
            LeadNewBlock(in, i);
    }
}

void UpdateSymbolTree(FilterInstance* in, int symbol) {
    const WorkBuffers& b = in->views;
    if (b.nodeWeight[0] == kRebuildTotal) RebuildTree(in, 0, 2 * in->symbolCount - 1);
    ++b.nodeWeight[0];
    int n = b.leafNode[symbol];
    do n = SwapAndIncrement(in, n);
    while (n != 0);
}

// The position root carries 0xFFFF once it has children, so that no other
// node can share its block; positionTotal holds the real total.
void UpdatePositionTree(FilterInstance* in, int code) {
    const WorkBuffers& b = in->views;
    if (in->positionTotal == kRebuildTotal) {
        RebuildTree(in, kPositionRoot, in->lastPositionNode + 1);
        in->positionTotal = b.nodeWeight[kPositionRoot];
        b.nodeWeight[kPositionRoot] = kDetachedRootWeight;
    }
    int n = b.leafNode[kPositionLeafBase + code];
    while (n != kPositionRoot) n = SwapAndIncrement(in, n);
    ++in->positionTotal;
}

// Splits the last node, always a leaf, into its old leaf and the new code.
void AddPositionLeaf(FilterInstance* in, int code) {
    const WorkBuffers& b = in->views;
    const int m = in->lastPositionNode;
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
    in->lastPositionNode = q;
    b.leafNode[kPositionLeafBase + code] = static_cast<uint16_t>(q);
    LeadNewBlock(in, q);
    UpdatePositionTree(in, code);
}

// Walks from root to a leaf, one bit per level (1: the lower-numbered
// child).  Bits are peeked from a copy of bitBuffer and consumed 16 at a
// time, then the remainder at the end.  Answers the leaf code.
int WalkTree(FilterInstance* in, int root) {
    const int16_t* const nodeChild = in->views.nodeChild;
    int child = nodeChild[root];
    uint16_t bits = in->bitBuffer;
    uint8_t steps = 0;
    while (child > 0) {
        if (steps == 16) {
            AdvanceBits(in, 16);
            bits = in->bitBuffer;
            steps = 0;
        }
        child = nodeChild[child - (bits >> 15)];
        bits = static_cast<uint16_t>(bits << 1);
        ++steps;
    }
    AdvanceBits(in, steps);
    return ~child;
}

void StartAdaptive(FilterInstance* in, int32_t symbolCount, int16_t maxMatch) {
    in->symbolCount = symbolCount;
    in->maxMatch = maxMatch;
    ResetBitReader(in);
}

}  // namespace

void StartLh1(FilterInstance* in) {
    StartAdaptive(in, 314, 60);
    in->positionSymbolCount = 64;
    StartSymbolTree(in);
    ApplyLengthSteps(in, kLengthStepsLh1, 64);
    BuildCodeTable(in, 64, in->views.positionLengths, kPositionTableBits, in->views.positionTable);
}

void StartLh2(FilterInstance* in) {
    StartAdaptive(in, 286, 256);
    StartSymbolTree(in);
    StartPositionTree(in);
}

uint16_t DecodeAdaptiveSymbol(FilterInstance* in) {
    int symbol = WalkTree(in, 0);
    UpdateSymbolTree(in, symbol);
    if (symbol == in->escapeSymbol) return static_cast<uint16_t>(symbol + TakeBits(in, 8));
    return static_cast<uint16_t>(symbol);
}

// producedCount still excludes the match being decoded, so code k joins the
// tree at the first distance decoded after more than 64 * k bytes.
uint32_t DecodeAdaptivePosition(FilterInstance* in) {
    while (in->producedCount > in->nextGrowth) {
        AddPositionLeaf(in, static_cast<int>(in->nextGrowth / kGrowthStep));
        in->nextGrowth += kGrowthStep;
        if (in->nextGrowth >= in->positionLimit) in->nextGrowth = kNoMoreGrowth;
    }
    int code = WalkTree(in, kPositionRoot) - kPositionLeafBase;
    UpdatePositionTree(in, code);
    return static_cast<uint32_t>(code) * 64 + TakeBits(in, 6);
}

// A table entry at or above positionSymbolCount is an overflow-tree node;
// its remaining code bits follow the first 8.  Damaged tables can lead
// anywhere: the walk is bounded, and one that ends on a code that is not
// long took a branch no code has.
uint32_t DecodeTablePosition(FilterInstance* in) {
    const uint16_t symbols = static_cast<uint16_t>(in->positionSymbolCount);
    uint16_t code = in->views.positionTable[in->bitBuffer >> (16 - kPositionTableBits)];
    if (code < symbols) {
        AdvanceBits(in, in->views.positionLengths[code]);
    } else {
        AdvanceBits(in, kPositionTableBits);
        code = WalkOverflowTree(in, code, in->bitBuffer, 0x8000, symbols);
        uint8_t length = in->views.positionLengths[code];
        if (in->errorFlag != 0 || length <= kPositionTableBits) {
            in->errorFlag = 1;
            return 0;
        }
        AdvanceBits(in, static_cast<uint8_t>(length - kPositionTableBits));
    }
    return static_cast<uint32_t>(code) * 64 + TakeBits(in, 6);
}

void ApplyLengthSteps(FilterInstance* in, const uint8_t* steps, uint16_t count) {
    uint8_t length = steps[0];
    int k = 1;
    for (uint16_t i = 0; i < count; ++i) {
        while (steps[k] == i) {
            ++k;
            ++length;
        }
        in->views.positionLengths[i] = length;
    }
}

}  // namespace lzhf
