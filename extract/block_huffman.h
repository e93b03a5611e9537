// Block Huffman methods -lh4- to -lh7- and -lhx-: blocks of symbols, each
// with its own code tables.  They differ only in window size and position
// classes.  LHARK's code shares the blocks and codes lengths and distances
// its own way.
#pragma once

#include <cstdint>

#include "family.h"

namespace lzhf {

struct BlockHuffmanState {
    uint16_t blockRemaining;        // symbols left in the current block
    uint16_t positionAlphabet;      // position classes of the current method
    uint8_t positionCountBits;      // width of the position-length count
    uint16_t symbolAlphabet;        // literal and length symbols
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

protected:
    uint32_t DecodeCodeSymbol(BitReader& br);
    uint32_t DecodePositionCode(BitReader& br);

private:
    bool ReadBlockHeader(BitReader& br);

    FilterInstance* in_;
    const uint32_t* symbolTable_;
    const uint8_t* symbolLengths_;
    const uint32_t* positionTable_;
    const uint8_t* positionLengths_;
    uint32_t positionAlphabet_;
    uint32_t symbolAlphabet_;
    uint32_t blockRemaining_ = 0;
};

// Lengths 3 to 514 through symbols 256..288 with extra bits, distances
// through 32 position codes with extra bits.
class LharkFamily : public BlockHuffmanFamily {
public:
    using BlockHuffmanFamily::BlockHuffmanFamily;

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
};

void DecodeBlockHuffmanMember(FilterInstance* in, const MethodParameters& method);
void DecodeLharkMember(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
