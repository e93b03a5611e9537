// The table-driven position decoder that -lh1- and -lh3- share: a position
// code, then 6 raw bits.  The fixed position codes of both methods (given
// as step lists: the length of code 0, then the codes at which the length
// grows by one) are direct tables built at compile time.
#pragma once

#include <cstdint>

#include "code_table.h"

namespace lzhf {

// A position code in use: its table, and its lengths and tree for codes
// longer than the table.
struct PositionCode {
    const uint32_t* table;
    uint32_t tableBits;
    uint32_t alphabetSize;
    const uint8_t* lengths;
};

template <uint32_t Bits>
struct FixedPositionCode {
    uint32_t table[1u << Bits];
    uint8_t lengths[128];
};

// Lengths per code from a step list ending in 0.
constexpr void ApplyLengthSteps(const uint8_t* steps, uint32_t count, uint8_t* lengths) {
    uint8_t length = steps[0];
    uint32_t k = 1;
    for (uint32_t i = 0; i < count; ++i) {
        while (steps[k] == i) {
            ++k;
            ++length;
        }
        lengths[i] = length;
    }
}

// A direct table for a step list whose codes are all at most Bits long.
template <uint32_t Bits>
constexpr FixedPositionCode<Bits> MakeFixedPositionCode(const uint8_t* steps, uint32_t count) {
    FixedPositionCode<Bits> code{};
    ApplyLengthSteps(steps, count, code.lengths);
    uint32_t next = 0;  // canonical code, left-aligned in Bits
    for (uint32_t length = 1; length <= Bits; ++length)
        for (uint32_t s = 0; s < count; ++s) {
            if (code.lengths[s] != length) continue;
            const uint32_t run = 1u << (Bits - length);
            for (uint32_t i = 0; i < run; ++i) code.table[next + i] = SymbolEntry(s, length);
            next += run;
        }
    return code;
}

inline constexpr uint8_t kLengthStepsLh1[] = {3, 1, 4, 12, 24, 48, 0};
inline constexpr uint8_t kLengthStepsLh3[] = {2, 1, 1, 3, 6, 13, 31, 78, 0};  // 1 twice: no code has length 3
inline constexpr uint32_t kLh1PositionCodes = 64;
inline constexpr uint32_t kLh3PositionCodes = 128;
inline constexpr auto kLh1FixedPositions = MakeFixedPositionCode<8>(kLengthStepsLh1, kLh1PositionCodes);
inline constexpr auto kLh3FixedPositions = MakeFixedPositionCode<9>(kLengthStepsLh3, kLh3PositionCodes);

inline constexpr PositionCode kLh1PositionCode = {kLh1FixedPositions.table, 8, kLh1PositionCodes,
                                                  kLh1FixedPositions.lengths};
inline constexpr PositionCode kLh3FixedPositionCode = {kLh3FixedPositions.table, 9, kLh3PositionCodes,
                                                       kLh3FixedPositions.lengths};

// The distance: position code c gives c * 64 plus the next 6 bits.  At
// most 22 bits.
inline uint32_t DecodeTablePosition(const FilterInstance* in, BitReader& br, const PositionCode& code) {
    const uint32_t c = DecodeCode(in, br, code.table, code.tableBits, code.alphabetSize, code.lengths);
    return c * 64 + br.Take(6);
}

}  // namespace lzhf
