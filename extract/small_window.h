// The small-window methods: -lhs-/-lzs- (2 KB window, bit fields) and -lz5-
// (4 KB window with a preset pattern, flag bytes).
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

void StartLhs(FilterInstance* in);
uint16_t DecodeLhsSymbol(FilterInstance* in);
uint32_t DecodeLhsPosition(FilterInstance* in);

void PresetSmallWindow(FilterInstance* in);
uint16_t DecodeLz5Symbol(FilterInstance* in);
uint32_t DecodeLz5Position(FilterInstance* in);

}  // namespace lzhf
