// Adaptive Huffman methods -lh1- and -lh2-, and the table-driven position
// decoder that -lh1- shares with -lh3-.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

void StartLh1(FilterInstance* in);
void StartLh2(FilterInstance* in);
uint16_t DecodeAdaptiveSymbol(FilterInstance* in);
uint32_t DecodeAdaptivePosition(FilterInstance* in);   // -lh2-
uint32_t DecodeTablePosition(FilterInstance* in);      // -lh1-, -lh3-

// Fills positionLengths[0..count) from a step list ending in 0.
void ApplyLengthSteps(FilterInstance* in, const uint8_t* steps, uint16_t count);

}  // namespace lzhf
