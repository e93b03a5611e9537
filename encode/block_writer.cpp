// One block: the three codes from the items' frequencies, the header that
// states them, and the items.
#include "block_writer.h"

#include <algorithm>
#include <cstring>

namespace lzhf {

namespace {

// Tokens 0 to 18, so the longest symbol length that can be stated is 16, as token 18.
constexpr uint32_t kLengthCodeAlphabet = 19;
constexpr uint32_t kLengthCodeCountBits = 5;
constexpr uint32_t kLengthCodeZeroRunAfter = 3;  // a 2-bit run of zero lengths follows the third
// PutSmallCode compares its index only after advancing it, so 0 never matches and no run field is
// written.
constexpr uint32_t kNoZeroRun = 0;
constexpr uint32_t kSymbolCountBits = 9;

// Length-code tokens for symbol lengths: 0 is one unused symbol, 1 (and 4
// bits) 3..18 of them, 2 (and 9 bits) 20..531 of them, and t >= 3 a length
// of t - 2.
constexpr uint32_t kShortZeroRun = 1;
constexpr uint32_t kLongZeroRun = 2;
constexpr uint32_t kLengthToken = 2;  // token = length + this

// Every token stands for at least one symbol, so an entry per symbol is always enough room. The
// extra value matters only for the two zero-run tokens; for the others it is stored as 0 and not
// written.
struct LengthTokens {
    uint32_t count = 0;
    uint8_t token[kSymbolAlphabet];
    uint16_t extra[kSymbolAlphabet];

    void Add(uint32_t t, uint32_t value = 0) {
        token[count] = static_cast<uint8_t>(t);
        extra[count++] = static_cast<uint16_t>(value);
    }
};

// One past the last symbol with a nonzero length, or 0 when there is none. Trailing zero lengths
// are thus left out of the header, the count telling where the lengths stop.
uint32_t UsedCount(const uint8_t* length, uint32_t alphabet) {
    while (alphabet > 0 && length[alphabet - 1] == 0) --alphabet;
    return alphabet;
}

// The symbol lengths up to the last used one, as tokens.  A run of 19
// unused symbols has no token of its own: one and 18.
void TokenizeSymbolLengths(const uint8_t* length, uint32_t used, LengthTokens& tokens) {
    uint32_t i = 0;
    while (i < used) {
        if (length[i] != 0) {
            tokens.Add(length[i] + kLengthToken);
            ++i;
            continue;
        }
        // The scan has no bound of its own: it relies on `used` coming from UsedCount, so that
        // length[used - 1] is nonzero and stops it.
        uint32_t run = 0;
        while (length[i + run] == 0) ++run;  // the run ends before `used`
        i += run;
        // The short run reaches 18 and the long one starts at 20. A run of 19 therefore becomes
        // token 0, then token 1 with 18 - 3 = 15 in its four bits.
        if (run == 19) {
            tokens.Add(0);
            run = 18;
        }
        if (run <= 2) {
            for (uint32_t k = 0; k < run; ++k) tokens.Add(0);
        } else if (run <= 18) {
            tokens.Add(kShortZeroRun, run - 3);
        } else {
            tokens.Add(kLongZeroRun, run - 20);
        }
    }
}

// A length of the length code or of the position code.
template <typename Out>
void PutSmallLength(Out& out, uint32_t length) {
    if (length < 7) {
        out.Put(length, 3);
    } else {
        // Length 7 gives (1 << 4) - 2 = 14, the four bits 1110; length 9 gives 62, the six bits
        // 111110.
        out.Put((1u << (length - 3)) - 2, length - 3);  // 111, length - 7 ones, a 0
    }
}

// The length code's or the position code's lengths, or its lone symbol.
template <typename Out>
void PutSmallCode(Out& out, const HuffmanCode& code, uint32_t alphabet, uint32_t countBits, uint32_t zeroRunAfter) {
    if (code.used < 2) {
        out.Put(0, countBits);
        out.Put(code.single, countBits);
        return;
    }
    const uint32_t used = UsedCount(code.length, alphabet);
    out.Put(used, countBits);
    uint32_t i = 0;
    while (i < used) {
        PutSmallLength(out, code.length[i++]);
        // Reached at most once, with three lengths written. The 2-bit field is then written even
        // if no zeros follow or the lengths end here, and the run is cut at three zeros, the most
        // it can hold.
        if (i == zeroRunAfter) {
            uint32_t zeros = 0;
            while (zeros < 3 && i + zeros < used && code.length[i + zeros] == 0) ++zeros;
            out.Put(zeros, 2);
            i += zeros;
        }
    }
}

template <typename Out>
void PutSymbolCode(Out& out, const HuffmanCode& symbols) {
    // With no symbol lengths to state, the length code is itself written as a lone symbol 0, which
    // keeps the field order the same as in the full form.
    if (symbols.used < 2) {
        out.Put(0, kLengthCodeCountBits);
        out.Put(0, kLengthCodeCountBits);
        out.Put(0, kSymbolCountBits);
        out.Put(symbols.single, kSymbolCountBits);
        return;
    }
    const uint32_t used = UsedCount(symbols.length, kSymbolAlphabet);
    LengthTokens tokens;
    TokenizeSymbolLengths(symbols.length, used, tokens);
    uint32_t frequency[kLengthCodeAlphabet] = {};
    for (uint32_t i = 0; i < tokens.count; ++i) ++frequency[tokens.token[i]];
    HuffmanCode lengthCode;
    // The length code is built from the tokens' frequencies, so all tokens must exist before the
    // first header bit is written. Two symbols of length 1 at the start, for example, give token 3
    // twice and a length code with one symbol.
    BuildHuffmanCode(frequency, kLengthCodeAlphabet, lengthCode);

    PutSmallCode(out, lengthCode, kLengthCodeAlphabet, kLengthCodeCountBits, kLengthCodeZeroRunAfter);
    out.Put(used, kSymbolCountBits);
    for (uint32_t i = 0; i < tokens.count; ++i) {
        const uint32_t t = tokens.token[i];
        out.Put(lengthCode.code[t], lengthCode.length[t]);
        if (t == kShortZeroRun) out.Put(tokens.extra[i], 4);
        if (t == kLongZeroRun) out.Put(tokens.extra[i], 9);
    }
}

// Out is a BitWriter when writing and a BitCounter when measuring. Both take the same path, so a
// change to the header's layout changes the computed size with it.
template <typename Out>
void PutHeader(Out& out, const BlockFormat& format, uint32_t count, const HuffmanCode& symbols,
               const HuffmanCode& positions) {
    out.Put(count, 16);
    PutSymbolCode(out, symbols);
    PutSmallCode(out, positions, format.positionAlphabet, format.positionCountBits, kNoZeroRun);
}

// Counts what a header would take.
struct BitCounter {
    uint64_t bits = 0;
    void Put(uint32_t, uint32_t count) { bits += count; }
};

}  // namespace

void BuildCountedCodes(const BlockFormat& format, BlockCodes& codes) {
    BuildHuffmanCode(codes.symbolFrequency, kSymbolAlphabet, codes.symbols);
    BuildHuffmanCode(codes.positionFrequency, format.positionAlphabet, codes.positions);
}

// CountItems clears the tallies first, so `codes` may be uninitialised or left over from another
// block.
void BuildBlockCodes(const BlockFormat& format, const uint32_t* items, uint32_t count, BlockCodes& codes) {
    CountItems(items, count, codes.symbolFrequency, codes.positionFrequency);
    BuildCountedCodes(format, codes);
}

namespace {

// The size in bits of a block under its codes.
uint64_t CodedBits(const BlockFormat& format, uint32_t count, const BlockCodes& c) {
    BitCounter counter;
    PutHeader(counter, format, count, c.symbols, c.positions);
    // The items are not walked again: each class adds its frequency times its code and extra bits.
    // Class 5 used three times with a 2-bit code adds 3 * (2 + 4) = 18 bits.
    uint64_t bits = counter.bits;
    for (uint32_t s = 0; s < kSymbolAlphabet; ++s) bits += uint64_t{c.symbolFrequency[s]} * c.symbols.length[s];
    for (uint32_t j = 0; j < format.positionAlphabet; ++j)
        bits += uint64_t{c.positionFrequency[j]} * (c.positions.length[j] + ExtraBits(j));
    return bits;
}

uint32_t LongestLength(const HuffmanCode& code, uint32_t alphabet) {
    return *std::max_element(code.length, code.length + alphabet);
}

// The lone symbol is tested first because its cost of 0 must not be taken for the zero length that
// marks an unused symbol.
uint32_t CodeCost(const HuffmanCode& code, uint32_t symbol, uint32_t unused) {
    if (code.used == 1) return symbol == code.single ? 0 : unused;
    return code.length[symbol] != 0 ? code.length[symbol] : unused;
}

}  // namespace

uint64_t BlockBits(const BlockFormat& format, const uint32_t* items, uint32_t count) {
    BlockCodes codes;
    BuildBlockCodes(format, items, count, codes);
    return CodedBits(format, count, codes);
}

// Works backwards from the block's last bit, so `count` must be at least 1 and `codes` must be
// those of these same items.
bool EndsReadably(const BlockFormat& format, const uint32_t* items, uint32_t count, uint32_t phase,
                  const BlockCodes& codes) {
    const HuffmanCode& symbols = codes.symbols;
    const HuffmanCode& positions = codes.positions;
    if (symbols.used < 2) return false;
    // With phase 3 and 42 coded bits, `at` is 45 and `end` 48. A last literal with a 5-bit code
    // then starts at 40 and leaves 8 bits, which suffices if no symbol code is longer than 8.
    uint64_t at = phase + CodedBits(format, count, codes);
    const uint64_t end = (at + 7) / 8 * 8;
    const uint32_t item = items[count - 1];
    if (IsMatch(item)) {
        const uint32_t j = DistanceClass(ItemDistanceCode(item));
        const uint32_t bits = ExtraBits(j) + positions.length[j];
        // Classes 0 and 1, distances 1 and 2, have no extra bits, so only they can come to 0 here.
        if (bits == 0 && at == end) return false;
        at -= bits;
        if (end - at < LongestLength(positions, format.positionAlphabet)) return false;
    }
    // For a match, `at` has already moved back to the start of its position code, so this reaches
    // the start of its length symbol.
    at -= symbols.length[IsMatch(item) ? LengthSymbol(ItemLength(item)) : item];
    return end - at >= LongestLength(symbols, kSymbolAlphabet);
}

void CostsOf(const BlockFormat& format, const uint32_t* items, uint32_t count, ItemCosts& costs) {
    BlockCodes codes;
    BuildBlockCodes(format, items, count, codes);
    CostsOf(format, codes, costs);
}

// Entries of costs.length below kMinMatch, and distance classes beyond the format's alphabet, are
// left unset and must not be read.
void CostsOf(const BlockFormat& format, const BlockCodes& codes, ItemCosts& costs) {
    const HuffmanCode& symbols = codes.symbols;
    const HuffmanCode& positions = codes.positions;
    // If the longest code has 9 bits, a symbol without one is priced at 11, subject to the cap.
    const uint32_t unused = std::min(kMaxCodeBits, LongestLength(symbols, kSymbolAlphabet) + 2);
    for (uint32_t b = 0; b < 256; ++b) costs.literal[b] = CodeCost(symbols, b, unused);
    for (uint32_t l = kMinMatch; l <= kMaxMatch; ++l) costs.length[l] = CodeCost(symbols, LengthSymbol(l), unused);
    for (uint32_t j = 0; j < format.positionAlphabet; ++j)
        costs.distanceClass[j] = CodeCost(positions, j, 6) + ExtraBits(j);
}

// Clears kMaxPositionAlphabet position entries whatever the format, so both arrays must have their
// full size.
void CountItems(const uint32_t* items, uint32_t count, uint32_t* symbols, uint32_t* positions) {
    std::memset(symbols, 0, kSymbolAlphabet * sizeof symbols[0]);
    std::memset(positions, 0, kMaxPositionAlphabet * sizeof positions[0]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = items[i];
        if (!IsMatch(item)) {
            ++symbols[item];
            continue;
        }
        // Literals index the table by their byte; match lengths 3 to 256 follow as symbols 256 to
        // 509.
        ++symbols[LengthSymbol(ItemLength(item))];
        ++positions[DistanceClass(ItemDistanceCode(item))];
    }
}

// A symbol these codes do not cover would be written with zero bits and so be lost, hence the
// codes must come from exactly these items.
void WriteBlock(BitWriter& out, const BlockFormat& format, const uint32_t* items, uint32_t count,
                const BlockCodes& codes) {
    const HuffmanCode& symbols = codes.symbols;
    const HuffmanCode& positions = codes.positions;
    PutHeader(out, format, count, symbols, positions);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = items[i];
        if (!IsMatch(item)) {
            out.Put(symbols.code[item], symbols.length[item]);
            continue;
        }
        const uint32_t symbol = LengthSymbol(ItemLength(item));
        out.Put(symbols.code[symbol], symbols.length[symbol]);
        const uint32_t distance = ItemDistanceCode(item);
        const uint32_t j = DistanceClass(distance);
        const uint32_t extra = ExtraBits(j);
        // Distance 6 has code 5, class 3 and two extra bits, whose value is 5 - 4 = 1. Class 0
        // needs its own case: 0 - (1 << 0) would wrap round and set bits over the position code.
        const uint32_t extraValue = j == 0 ? 0 : distance - (1u << extra);
        // Code and extra bits go out in one Put, which takes 32 bits at most; class 16, the
        // highest for a 16-bit distance code, already uses 15 of them.
        out.Put(uint32_t{positions.code[j]} << extra | extraValue, positions.length[j] + extra);
    }
}

}  // namespace lzhf
