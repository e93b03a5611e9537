// The bit reader: the member's packed bytes as a string of bits, most
// significant bit first, always showing the next 16 bits in bitBuffer.
// Past packedSize bytes the string goes on with zero bits.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

void AdvanceBits(FilterInstance* in, uint8_t n);   // n from 0 to 16
uint16_t TakeBits(FilterInstance* in, uint8_t n);  // n from 0 to 16
void ResetBitReader(FilterInstance* in);

}  // namespace lzhf
