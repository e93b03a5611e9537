// Canonical code tables: a direct table indexed by the next tableBits bits
// whose entries hold a symbol and its code length together, so one lookup
// both decodes and consumes; for longer codes an overflow tree in
// leftChild/rightChild whose nodes are numbered from alphabetSize upward.
// Every code longer than its table, of every method, resolves through
// DecodeLongCode.
#pragma once

#include <cstdint>

#include "../interface/instance.h"
#include "bit_reader.h"

namespace lzhf {

// A table entry: value << 8 | length for a symbol, value << 8 | kNodeEntry
// for the tree node at which a longer code continues.  The node flag is the
// sign bit, the cheapest bit to test.  An entry without the
// node flag never takes more than the table's bits.
inline constexpr uint32_t kNodeEntry = 0x80000000u;
inline constexpr uint32_t kEntryLengthMask = 0x1F;

constexpr uint32_t SymbolEntry(uint32_t symbol, uint32_t length) { return symbol << 8 | length; }

// The symbol or node an entry names.
constexpr uint32_t EntryValue(uint32_t entry) { return (entry & ~kNodeEntry) >> 8; }

// What every entry of a table built from a set without any code holds: a
// node no tree has, so that a lookup through it marks the member damaged.
inline constexpr uint32_t kNoCodeEntry = 0xFFFFu << 8 | kNodeEntry;
static_assert(EntryValue(kNoCodeEntry) >= kOverflowNodes);

// Builds table (2^tableBits entries) from lengths[0..alphabetSize).  A length
// above 16, an over-subscribed set of lengths, or a tree that would outgrow
// leftChild/rightChild is damage: answers false, and nothing is written
// outside the arrays.  All-zero lengths fill the table with kNoCodeEntry.
bool BuildCodeTable(FilterInstance* in, uint16_t alphabetSize, const uint8_t* lengths, uint32_t tableBits,
                    uint32_t* table);

// Fills a table whose every lookup answers symbol and consumes nothing.
void FillSingleSymbol(uint32_t* table, uint32_t tableBits, uint32_t symbol);

// The code whose first tableBits bits led to tree node `node`: follows the
// tree with the bits after them, then consumes the whole code.  A walk that
// leaves the tree arrays, runs past 16 bits, or ends on a symbol whose code
// is not long (an unused branch of an incomplete code, stale nodes) fails
// the reader and answers 0.
uint32_t DecodeLongCode(const FilterInstance* in, BitReader& br, uint32_t node, uint32_t tableBits,
                        uint32_t alphabetSize, const uint8_t* lengths);

// One code through table; at least 16 bits must be in view.
inline uint32_t DecodeCode(const FilterInstance* in, BitReader& br, const uint32_t* table, uint32_t tableBits,
                           uint32_t alphabetSize, const uint8_t* lengths) {
    const uint32_t entry = table[br.Peek(tableBits)];
    if ((entry & kNodeEntry) != 0) {
        BitReader copy = br;  // see BitReader::Refill
        const uint32_t symbol = DecodeLongCode(in, copy, EntryValue(entry), tableBits, alphabetSize, lengths);
        br = copy;
        return symbol;
    }
    br.Skip(entry & kEntryLengthMask);
    return entry >> 8;
}

}  // namespace lzhf
