// Canonical Huffman tables.  Codes are assigned shortest first and, within
// one length, in symbol order.  Codes no longer than tableBits fill runs of
// the direct table; longer ones hang their remaining bits in an overflow
// tree whose nodes are numbered from alphabetSize upward, so that a symbol
// table and a position table can share leftChild/rightChild.
//
// Damaged data is refused here rather than trusted: a length above 16 or a
// set of lengths whose code space exceeds 2^16 would make the runs below
// overlap and the tree outgrow its arrays.  Entries that no code of an
// incomplete set reaches decode as symbol 0 with symbol 0's length, as the
// format has it; a set without any code makes every lookup damage.
#include "code_table.h"

#include <cstring>

namespace lzhf {

namespace {

constexpr uint32_t kMaxCodeLength = 16;
constexpr uint32_t kCodeSpace = 1u << kMaxCodeLength;
constexpr uint32_t kVacant = 0xFFFFFFFFu;  // while building: no code or node here yet

// Stores entry in run[0..count), count a power of two: four entries per
// step in two word stores, since filling the tables is a good part of a
// block header's cost.
void FillRun(uint32_t* run, uint32_t count, uint32_t entry) {
    if (count < 4) {
        run[0] = entry;
        run[count - 1] = entry;
        return;
    }
    const uint64_t pair = uint64_t{entry} << 32 | entry;
    for (uint32_t i = 0; i < count; i += 4) {
        std::memcpy(run + i, &pair, sizeof pair);
        std::memcpy(run + i + 2, &pair, sizeof pair);
    }
}

bool EightUnused(const uint8_t* lengths) {
    uint64_t eight;
    std::memcpy(&eight, lengths, sizeof eight);
    return eight == 0;
}

}  // namespace

void FillSingleSymbol(uint32_t* table, uint32_t tableBits, uint32_t symbol) {
    FillRun(table, 1u << tableBits, SymbolEntry(symbol, 0));
}

bool BuildCodeTable(FilterInstance* in, uint16_t alphabetSize, const uint8_t* lengths, uint32_t tableBits,
                    uint32_t* table) {
    // Four counts per length, so that a run of equal lengths does not wait
    // on one counter's previous increment.  Unused symbols (length 0) come
    // in long runs, and nothing counts them: eight at a time are skipped.
    // The symbols that have a code are listed as they are counted, so that
    // the codes are assigned from the list alone.
    if (alphabetSize > kSymbolLengths) return false;
    uint32_t counts[4][kMaxCodeLength + 1] = {};
    uint16_t coded[kSymbolLengths];
    uint32_t codedCount = 0;
    for (uint32_t s = 0; s < alphabetSize; ++s) {
        if (lengths[s] == 0) {
            if (s + 8 <= alphabetSize && EightUnused(lengths + s)) s += 7;
            continue;
        }
        if (lengths[s] > kMaxCodeLength) return false;
        ++counts[s & 3][lengths[s]];
        coded[codedCount++] = static_cast<uint16_t>(s);
    }
    uint32_t count[kMaxCodeLength + 1];
    for (uint32_t length = 0; length <= kMaxCodeLength; ++length)
        count[length] = counts[0][length] + counts[1][length] + counts[2][length] + counts[3][length];

    // start[L] is the first code of length L, left-aligned in 16 bits;
    // weight[L] is the code space one code of length L takes.
    uint32_t start[kMaxCodeLength + 2];
    uint32_t weight[kMaxCodeLength + 1];
    start[1] = 0;
    for (uint32_t length = 1; length <= kMaxCodeLength; ++length) {
        weight[length] = 1u << (kMaxCodeLength - length);
        start[length + 1] = start[length] + count[length] * weight[length];
    }
    if (start[kMaxCodeLength + 1] > kCodeSpace) return false;

    const uint32_t shift = kMaxCodeLength - tableBits;
    const uint32_t tableSize = 1u << tableBits;
    // A set without any code must not leave the table as it was: its old
    // contents (an earlier block's, or never written at all) would decode
    // as if they were this block's.
    if (start[kMaxCodeLength + 1] == 0) {
        FillRun(table, tableSize, kNoCodeEntry);
        return true;
    }
    // Entries past the short codes are prefixes of long codes, or unused.
    const uint32_t firstLongEntry = start[tableBits + 1] >> shift;
    for (uint32_t i = firstLongEntry; i < tableSize; ++i) table[i] = kVacant;

    uint16_t* const leftChild = in->views.leftChild;
    uint16_t* const rightChild = in->views.rightChild;
    uint32_t nextNode = alphabetSize;
    for (uint32_t i = 0; i < codedCount; ++i) {
        const uint32_t s = coded[i];
        const uint32_t length = lengths[s];
        const uint32_t code = start[length];
        start[length] = code + weight[length];
        if (length <= tableBits) {
            FillRun(table + (code >> shift), weight[length] >> shift, SymbolEntry(s, length));
            continue;
        }
        uint32_t* root = &table[code >> shift];
        if (*root == kVacant) {
            if (nextNode >= kOverflowNodes) return false;
            leftChild[nextNode] = 0;
            rightChild[nextNode] = 0;
            *root = nextNode++ << 8 | kNodeEntry;
        }
        uint16_t* place = nullptr;
        uint32_t node = EntryValue(*root);
        uint32_t pathBits = code << tableBits;
        for (uint32_t step = tableBits; step < length; ++step) {
            place = (pathBits & 0x8000u) ? &rightChild[node] : &leftChild[node];
            pathBits <<= 1;
            if (step + 1 == length) break;
            if (*place == 0) {
                if (nextNode >= kOverflowNodes) return false;
                leftChild[nextNode] = 0;
                rightChild[nextNode] = 0;
                *place = static_cast<uint16_t>(nextNode++);
            }
            node = *place;
        }
        *place = static_cast<uint16_t>(s);
    }
    // A symbol 0 longer than the table is reached through a node of its own
    // whose both children are symbol 0, so that an entry the table resolves
    // never takes more than tableBits bits.
    uint32_t unreached = SymbolEntry(0, lengths[0]);
    if (lengths[0] > tableBits) {
        if (nextNode >= kOverflowNodes) return false;
        leftChild[nextNode] = 0;
        rightChild[nextNode] = 0;
        unreached = nextNode << 8 | kNodeEntry;
    }
    for (uint32_t i = firstLongEntry; i < tableSize; ++i)
        if (table[i] == kVacant) table[i] = unreached;
    return true;
}

uint32_t DecodeLongCode(const FilterInstance* in, BitReader& br, uint32_t node, uint32_t tableBits,
                        uint32_t alphabetSize, const uint8_t* lengths) {
    const uint32_t bits = br.Peek(kMaxCodeLength);
    uint32_t mask = 1u << (kMaxCodeLength - 1 - tableBits);
    while (node >= alphabetSize) {
        if (mask == 0 || node >= kOverflowNodes) {
            br.Fail();
            return 0;
        }
        node = (bits & mask) ? in->views.rightChild[node] : in->views.leftChild[node];
        mask >>= 1;
    }
    if (lengths[node] <= tableBits) {
        br.Fail();
        return 0;
    }
    br.Skip(lengths[node]);
    return node;
}

}  // namespace lzhf
