// Block Huffman methods -lh4- to -lh7- and -lhx-: blocks of symbols, each
// with its own code tables.  They differ only in window size and position
// classes.  LHARK's code shares the blocks and codes lengths and distances
// its own way (its MatchCodes).
#pragma once

#include <cstdint>

#include "family.h"

namespace lzhf {

// How a family's match symbols and position codes turn into lengths and
// distances: per code a base and a count of extra bits, base << 5 | extra,
// so that a value is base + the next extra bits.
struct MatchCodes {
    uint32_t length[256];   // symbols 256..511
    uint32_t distance[32];  // position codes
};

// Nothing of a block outlives its member: every member starts with a block
// header.
class BlockHuffmanFamily {
public:
    BlockHuffmanFamily(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t BlockSymbolsLeft() const { return blockRemaining_; }

    // Items a run may make from one place: four literals, or three and a
    // match, and the bytes they may make.
    static constexpr uint32_t kRunItems = 4;
    uint32_t RunMargin() const { return runMargin_; }

private:
    template <bool kPlainLengths, bool kPreload>
    uint32_t Run(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    bool ReadBlockHeader(BitReader& br);
    void BakeDistances();
    uint32_t DecodeCodeSymbol(BitReader& br);
    uint32_t DecodePositionCode(BitReader& br);

    FilterInstance* in_;
    const MatchCodes* codes_;
    const uint32_t* symbolTable_;
    const uint8_t* symbolLengths_;
    const uint32_t* positionTable_;
    const uint8_t* positionLengths_;
    uint32_t positionAlphabet_;   // position classes of the method
    uint32_t positionCountBits_;  // width of the position-length count
    uint32_t symbolAlphabet_;     // literal and length symbols
    uint32_t windowMask_;         // window size - 1
    uint32_t runMargin_;
    uint32_t blockRemaining_ = 0;                      // symbols left in the current block
    static constexpr uint32_t kDistanceEntries = 256;  // as many as the position table has
    uint64_t distances_[kDistanceEntries];             // the position table resolved to distances
    bool distancesBaked_ = false;                      // distances_ is the current block's
};

void DecodeBlockHuffmanMember(FilterInstance* in, const MethodParameters& method);
void DecodeLharkMember(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
