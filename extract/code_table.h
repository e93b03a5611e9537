// Canonical code tables: a direct table indexed by the next tableBits bits,
// and for longer codes an overflow tree in leftChild/rightChild whose nodes
// are numbered from alphabetSize upward.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// What every entry of a table built from a set without any code holds: a
// node no tree has, so that a lookup through it marks the member damaged.
inline constexpr uint16_t kNoCodeEntry = 0xFFFF;
static_assert(kNoCodeEntry >= kOverflowNodes);

// Builds table (2^tableBits entries) from lengths[0..alphabetSize).  A length
// above 16, an over-subscribed set of lengths, or a tree that would outgrow
// leftChild/rightChild marks the member damaged (errorFlag = 1) and answers
// false; nothing is written outside the arrays.  All-zero lengths fill the
// table with kNoCodeEntry and answer true.
bool BuildCodeTable(FilterInstance* in, int16_t alphabetSize, const uint8_t* lengths, uint16_t tableBits,
                    uint16_t* table);

// Follows the overflow tree from entry `node`, taking one bit of `bits` per
// step from `mask` downward (1: rightChild, 0: leftChild), until an entry
// below alphabetSize.  Consumes nothing from the bit reader.  A walk that
// leaves the tree arrays or runs out of mask bits marks the member damaged
// and answers 0.
uint16_t WalkOverflowTree(FilterInstance* in, uint16_t node, uint16_t bits, uint16_t mask, uint16_t alphabetSize);

}  // namespace lzhf
