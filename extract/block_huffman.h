// Block Huffman methods -lh4- to -lh7-: blocks of symbols, each with its own
// code tables.  They differ only in window size and position classes.
#pragma once

#include <cstdint>

#include "family.h"

namespace lzhf {

struct BlockHuffmanState {
    uint16_t blockRemaining;        // symbols left in the current block
    uint16_t positionAlphabet;      // position classes of the current method
    uint8_t positionCountBits;      // width of the position-length count
};

class BlockHuffmanFamily {
public:
    BlockHuffmanFamily(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);
    ~BlockHuffmanFamily();
    BlockHuffmanFamily(const BlockHuffmanFamily&) = delete;
    BlockHuffmanFamily& operator=(const BlockHuffmanFamily&) = delete;

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t BlockSymbolsLeft() const { return blockRemaining_; }

private:
    bool ReadBlockHeader(BitReader& br);

    FilterInstance* in_;
    const uint32_t* symbolTable_;
    const uint8_t* symbolLengths_;
    const uint32_t* positionTable_;
    const uint8_t* positionLengths_;
    uint32_t positionAlphabet_;
    uint32_t blockRemaining_ = 0;
};

void DecodeBlockHuffmanMember(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
