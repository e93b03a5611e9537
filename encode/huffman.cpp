// Length-limited Huffman codes by package-merge: the optimal lengths of at
// most kMaxCodeBits bits.  With the symbols sorted by frequency, list 0
// holds the symbols; each further list merges the symbols with the pairs
// ("packages") of the list below.  The first 2m - 2 items of the top list
// (m symbols used) choose the code: a symbol's length is the number of
// lists in whose chosen prefix it lies, and the chosen prefix of a list is
// twice the packages chosen in the list above.  Symbols enter every list
// in the same order, so a list's chosen symbols are the first few of them
// and counting them per list is all the bookkeeping needed.
#include "huffman.h"

#include <algorithm>
#include <cstring>

namespace lzhf {

namespace {

constexpr uint32_t kListCapacity = 2 * kSymbolAlphabet;

// Sorts the used symbols by frequency (then by symbol) into `order`;
// answers how many are used.
uint32_t SortUsed(const uint32_t* frequency, uint32_t alphabet, uint16_t* order, uint64_t* weight) {
    uint64_t keys[kSymbolAlphabet];
    uint32_t used = 0;
    for (uint32_t s = 0; s < alphabet; ++s)
        if (frequency[s] != 0) keys[used++] = uint64_t{frequency[s]} << 16 | s;
    std::sort(keys, keys + used);
    for (uint32_t i = 0; i < used; ++i) {
        order[i] = static_cast<uint16_t>(keys[i] & 0xFFFF);
        weight[i] = keys[i] >> 16;
    }
    return used;
}

// Lengths for the m >= 2 symbols of `order` (their weights ascending).
void PackageMerge(const uint16_t* order, const uint64_t* leaf, uint32_t m, uint8_t* length) {
    const uint32_t chosen = 2 * m - 2;
    uint64_t lists[2][kListCapacity];
    bool isPackage[kMaxCodeBits][kListCapacity];
    uint32_t size = m;
    std::memcpy(lists[0], leaf, m * sizeof leaf[0]);
    std::memset(isPackage[0], 0, m);
    for (uint32_t level = 1; level < kMaxCodeBits; ++level) {
        const uint64_t* below = lists[(level - 1) & 1];
        uint64_t* list = lists[level & 1];
        const uint32_t packages = size / 2;
        const uint32_t total = std::min(m + packages, chosen);
        uint32_t leaves = 0;
        size_t pairs = 0;
        for (uint32_t i = 0; i < total; ++i) {
            const uint64_t pair = pairs < packages ? below[2 * pairs] + below[2 * pairs + 1] : UINT64_MAX;
            const bool takeLeaf = leaves < m && leaf[leaves] <= pair;
            list[i] = takeLeaf ? leaf[leaves++] : pair;
            isPackage[level][i] = !takeLeaf;
            if (!takeLeaf) ++pairs;
        }
        size = total;
    }

    uint32_t chosenLeaves[kMaxCodeBits];
    uint32_t count = chosen;
    for (uint32_t level = kMaxCodeBits; level-- > 0;) {
        uint32_t packages = 0;
        for (uint32_t i = 0; i < count; ++i) packages += isPackage[level][i] ? 1 : 0;
        chosenLeaves[level] = count - packages;
        count = 2 * packages;
    }
    for (uint32_t rank = 0; rank < m; ++rank) {
        uint32_t bits = 0;
        for (uint32_t level = 0; level < kMaxCodeBits; ++level) bits += rank < chosenLeaves[level] ? 1 : 0;
        length[order[rank]] = static_cast<uint8_t>(bits);
    }
}

}  // namespace

void BuildHuffmanCode(const uint32_t* frequency, uint32_t alphabet, HuffmanCode& code) {
    uint16_t order[kSymbolAlphabet];
    uint64_t weight[kSymbolAlphabet];
    std::memset(code.length, 0, alphabet);
    code.used = SortUsed(frequency, alphabet, order, weight);
    code.single = code.used == 1 ? order[0] : 0;
    code.code[code.single] = 0;  // a lone symbol is written with no bits
    if (code.used < 2) return;
    PackageMerge(order, weight, code.used, code.length);

    uint32_t count[kMaxCodeBits + 1] = {};
    for (uint32_t s = 0; s < alphabet; ++s) ++count[code.length[s]];
    count[0] = 0;
    uint32_t next[kMaxCodeBits + 1];
    uint32_t value = 0;
    for (uint32_t bits = 1; bits <= kMaxCodeBits; ++bits) {
        value = (value + count[bits - 1]) << 1;
        next[bits] = value;
    }
    for (uint32_t s = 0; s < alphabet; ++s)
        if (code.length[s] != 0) code.code[s] = static_cast<uint16_t>(next[code.length[s]]++);
}

}  // namespace lzhf
