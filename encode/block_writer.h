// Blocks of the block Huffman methods, written as the decoders read them:
// a 16-bit count of the block's items, the length code's lengths (5-bit
// count; 3 bits per length, 7 extended by one per further 1 bit up to a 0
// bit; a 2-bit run of zero lengths after the third), the 510 symbol
// lengths coded with the length code (9-bit count), the position classes'
// lengths (as the length code's, without the zero run), then the items.
// A code with one symbol is stated as a count of 0 and the symbol, and its
// symbol costs no bits.
//
// An item is a literal (the byte, below 256) or a match: length << 16 |
// (distance - 1), length 3..256.  Distance class j > 0 covers distances
// 2^(j-1) + 1 to 2^j and is followed by j - 1 extra bits; class 0 is
// distance 1.
#pragma once

#include <bit>
#include <cstdint>

#include "bit_writer.h"
#include "huffman.h"

namespace lzhf {

inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 256;
inline constexpr uint32_t kMaxBlockItems = 65535;
inline constexpr uint32_t kFirstLengthSymbol = 256;  // symbol of a 3-byte match

// What distinguishes -lh5-, -lh6- and -lh7- in the packed data.
struct BlockFormat {
    uint32_t windowBits;
    uint32_t positionAlphabet;  // distance classes
    uint32_t positionCountBits;
};

constexpr uint32_t MatchItem(uint32_t length, uint32_t distance) { return length << 16 | (distance - 1); }
constexpr bool IsMatch(uint32_t item) { return item >= 1u << 16; }
constexpr uint32_t ItemLength(uint32_t item) { return item >> 16; }
constexpr uint32_t ItemDistanceCode(uint32_t item) { return item & 0xFFFF; }
constexpr uint32_t LengthSymbol(uint32_t length) { return kFirstLengthSymbol + length - kMinMatch; }
// The class of distance code d (the distance - 1); it has class - 1 extra bits.
constexpr uint32_t DistanceClass(uint32_t code) { return static_cast<uint32_t>(std::bit_width(code)); }
constexpr uint32_t ExtraBits(uint32_t distanceClass) { return distanceClass == 0 ? 0 : distanceClass - 1; }

// The largest a block of `items` items can come to, header included.
constexpr uint32_t BlockBytesAtMost(uint32_t items) { return items * 6 + 2048; }

// A block's frequencies and the codes built from them.
struct BlockCodes {
    uint32_t symbolFrequency[kSymbolAlphabet];
    uint32_t positionFrequency[kMaxPositionAlphabet];
    HuffmanCode symbols;
    HuffmanCode positions;
};

// The codes of a block of these items; or of items whose frequencies were
// tallied as they came (CountItems'), already in `codes`.
void BuildBlockCodes(const BlockFormat& format, const uint32_t* items, uint32_t count, BlockCodes& codes);
void BuildCountedCodes(const BlockFormat& format, BlockCodes& codes);

// Writes one block of `count` items (1..kMaxBlockItems) under its codes.
void WriteBlock(BitWriter& out, const BlockFormat& format, const uint32_t* items, uint32_t count,
                const BlockCodes& codes);

// The size in bits of the block WriteBlock would write.
uint64_t BlockBits(const BlockFormat& format, const uint32_t* items, uint32_t count);

// Whether this block, written `phase` bits past a byte boundary, ends a
// member's data as every reader reads it.  Some readers lose the last item
// where its last code takes no bits and nothing follows it, not even the
// padding of the last byte: so the symbol code has two symbols at least,
// and a last match whose position takes no bits ends inside a byte.  And
// the last item's codes lie as far from the data's padded end as their
// code's longest length: some readers look that far ahead to decode a
// code, and fail where the look runs past the data, even though the code
// itself ends inside it.
bool EndsReadably(const BlockFormat& format, const uint32_t* items, uint32_t count, uint32_t phase,
                  const BlockCodes& codes);

// Costs in bits of items under some block's codes.
struct ItemCosts {
    uint32_t literal[256];
    uint32_t length[kMaxMatch + 1];
    uint32_t distanceClass[kMaxPositionAlphabet];  // its code and its extra bits
};

// The costs under the codes a block of these items would have.  A symbol
// without a code there costs more than any with one: the code would grow
// by it.
void CostsOf(const BlockFormat& format, const uint32_t* items, uint32_t count, ItemCosts& costs);
void CostsOf(const BlockFormat& format, const BlockCodes& codes, ItemCosts& costs);

inline uint32_t MatchCost(const ItemCosts& costs, uint32_t length, uint32_t distance) {
    return costs.length[length] + costs.distanceClass[DistanceClass(distance - 1)];
}

// The frequencies a block of these items would code.
void CountItems(const uint32_t* items, uint32_t count, uint32_t* symbols, uint32_t* positions);

}  // namespace lzhf
