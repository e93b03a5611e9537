// Canonical Huffman tables.  Codes are assigned shortest first and, within
// one length, in symbol order.  Codes no longer than tableBits fill runs of
// the direct table; longer ones hang their remaining bits in an overflow
// tree whose nodes are numbered from alphabetSize upward, so that a symbol
// table and a position table can share leftChild/rightChild.
//
// Damaged data is refused here rather than trusted: a length above 16 or a
// set of lengths whose code space exceeds 2^16 would make the runs below
// overlap and the tree outgrow its arrays.  Entries that no code reaches
// read 0 (symbol 0), as the format has it.
#include "code_table.h"

namespace lzhf {

namespace {

constexpr uint32_t kMaxCodeLength = 16;
constexpr uint32_t kCodeSpace = 1u << kMaxCodeLength;

bool MarkDamaged(FilterInstance* in) {
    in->errorFlag = 1;
    return false;
}

}  // namespace

bool BuildCodeTable(FilterInstance* in, int16_t alphabetSize, const uint8_t* lengths, uint16_t tableBits,
                    uint16_t* table) {
    uint32_t count[kMaxCodeLength + 1] = {};
    for (int16_t s = 0; s < alphabetSize; ++s) {
        if (lengths[s] > kMaxCodeLength) return MarkDamaged(in);
        ++count[lengths[s]];
    }

    // start[L] is the first code of length L, left-aligned in 16 bits;
    // weight[L] is the code space one code of length L takes.
    uint32_t start[kMaxCodeLength + 2];
    uint32_t weight[kMaxCodeLength + 1];
    start[1] = 0;
    for (uint32_t length = 1; length <= kMaxCodeLength; ++length) {
        weight[length] = 1u << (kMaxCodeLength - length);
        start[length + 1] = start[length] + count[length] * weight[length];
    }
    if (start[kMaxCodeLength + 1] > kCodeSpace) return MarkDamaged(in);

    const uint32_t shift = kMaxCodeLength - tableBits;
    const uint32_t tableSize = 1u << tableBits;
    // A set without any code must not leave the table as it was: its old
    // contents (an earlier block's, or never written at all) would decode
    // as if they were this block's.  Every entry becomes a node outside the
    // tree arrays, so the first lookup marks the member damaged, and a table
    // that is never looked up costs nothing.
    if (start[kMaxCodeLength + 1] == 0) {
        for (uint32_t i = 0; i < tableSize; ++i) table[i] = kNoCodeEntry;
        return true;
    }
    // Entries past the short codes are prefixes of long codes (or unused);
    // they must read 0 before the tree is grown from them, also when every
    // code is long.
    const uint32_t shortCodeSpace = start[tableBits + 1];
    if (shortCodeSpace < kCodeSpace)
        for (uint32_t i = shortCodeSpace >> shift; i < tableSize; ++i) table[i] = 0;

    uint16_t* const leftChild = in->views.leftChild;
    uint16_t* const rightChild = in->views.rightChild;
    uint32_t nextNode = static_cast<uint32_t>(alphabetSize);
    for (int16_t s = 0; s < alphabetSize; ++s) {
        const uint32_t length = lengths[s];
        if (length == 0) continue;
        const uint32_t code = start[length];
        start[length] = code + weight[length];
        if (length <= tableBits) {
            for (uint32_t i = code >> shift; i < (code + weight[length]) >> shift; ++i)
                table[i] = static_cast<uint16_t>(s);
            continue;
        }
        uint16_t* place = &table[code >> shift];
        uint32_t pathBits = code << tableBits;
        for (uint32_t step = tableBits; step < length; ++step) {
            if (*place == 0) {
                if (nextNode >= kOverflowNodes) return MarkDamaged(in);
                leftChild[nextNode] = 0;
                rightChild[nextNode] = 0;
                *place = static_cast<uint16_t>(nextNode++);
            }
            place = (pathBits & 0x8000u) ? &rightChild[*place] : &leftChild[*place];
            pathBits <<= 1;
        }
        *place = static_cast<uint16_t>(s);
    }
    return true;
}

uint16_t WalkOverflowTree(FilterInstance* in, uint16_t node, uint16_t bits, uint16_t mask, uint16_t alphabetSize) {
    while (node >= alphabetSize) {
        if (mask == 0 || node >= kOverflowNodes) {
            in->errorFlag = 1;
            return 0;
        }
        node = (bits & mask) ? in->views.rightChild[node] : in->views.leftChild[node];
        mask = static_cast<uint16_t>(mask >> 1);
    }
    return node;
}

}  // namespace lzhf
