// Adaptive Huffman methods -lh1- and -lh2-.  -lh1- takes its distances
// through the fixed code of the table position decoder.
#pragma once

#include <cstdint>

#include "family.h"

namespace lzhf {

// The node arrays of the work buffers that the trees live in, held where
// the decoding loops can keep them in registers.
struct AdaptiveTrees {
    int16_t* nodeChild;    // kTreeNodes
    uint16_t* nodeParent;  // kTreeNodes
    uint16_t* nodeWeight;  // kTreeNodes
    int16_t* pairSteps;    // kPairSteps
    uint16_t* leafNode;    // kLeafCodes
};

// Where the trees stand.
struct AdaptiveState {
    int32_t symbolCount;       // leaves of the symbol tree
    int32_t escapeSymbol;      // followed by 8 bits of extra length; 512: none
    int32_t lastPositionNode;  // -lh2-: the position tree's last node
    uint16_t positionTotal;    // -lh2-: the position tree's total weight
    uint32_t nextGrowth;       // -lh2-: output count after which the next code joins
    uint32_t positionLimit;    // -lh2-: the window size, where growth ends
};

class AdaptiveFamily {
public:
    AdaptiveFamily(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t RunMargin() const { return longestMatch_; }
    AdaptiveState& State() { return state_; }

private:
    uint32_t TakeSymbol(const AdaptiveTrees& t, BitReader& br);
    uint32_t TakeDistance(const AdaptiveTrees& t, BitReader& br, uint64_t produced);

    FilterInstance* in_;
    AdaptiveTrees trees_;
    AdaptiveState state_{};
    bool fixedPositions_;  // -lh1-
    uint32_t longestMatch_;
};

void DecodeAdaptiveMember(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
