// The small-window methods: -lhs-/-lzs- (2 KB window, bit fields) and -lz5-
// (4 KB window with a preset pattern, flag bytes).
#pragma once

#include <cstdint>

#include "family.h"

namespace lzhf {

// Both keep their whole state in the family object: nothing outlives a
// member.
class LhsFamily {
public:
    LhsFamily(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t RunMargin() const;

private:
    uint32_t matchPos_ = 0;  // the stored window position of the current match
};

class Lz5Family {
public:
    Lz5Family(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t RunMargin() const;

private:
    uint32_t flagByte_ = 0;      // bit 0 governs the next item
    uint32_t flagBitsLeft_ = 0;  // items left before the next flag byte
    uint32_t matchPos_ = 0;
};

// The 4 KB window's starting pattern.
void PresetSmallWindow(uint8_t* window);

void DecodeLhsMember(FilterInstance* in, const MethodParameters& method);
void DecodeLz5Member(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
