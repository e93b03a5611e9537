// The bit reader: the member's packed bytes as a string of bits, most
// significant bit first, always showing the next 16 bits in bitBuffer.
// Packed bytes are fetched one at a time, and never more than
// compressedLeft of them; past that the string goes on with zero bits, so
// that a lookahead may peek past the end.  Consuming any of those zero bits
// means the data is cut short: errorFlag is set.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// The next packed byte, or 0 once compressedLeft is used up (counted in
// bytesPastData).  A read that delivers nothing while data remains ends the
// data there and marks the member damaged.
uint8_t FetchPackedByte(FilterInstance* in);

// The next packed byte for a byte-oriented method, which has no lookahead:
// asking past the data, or a read that delivers nothing, marks the member
// damaged and answers 0.
uint8_t TakePackedByte(FilterInstance* in);

// Drops the first n (0 to 16) bits of the string.  Kept inline: every
// decoded symbol passes through here.
inline void AdvanceBits(FilterInstance* in, uint8_t n) {
    while (n > in->pendingBits) {
        n = static_cast<uint8_t>(n - in->pendingBits);
        in->bitBuffer = static_cast<uint16_t>((in->bitBuffer << in->pendingBits) +
                                              (in->pendingByte >> (8 - in->pendingBits)));
        in->pendingByte = FetchPackedByte(in);
        in->pendingBits = 8;
    }
    in->pendingBits = static_cast<uint8_t>(in->pendingBits - n);
    in->bitBuffer = static_cast<uint16_t>((in->bitBuffer << n) + (in->pendingByte >> (8 - n)));
    in->pendingByte = static_cast<uint8_t>(in->pendingByte << n);
    // The 16 + pendingBits bits in view are not consumed; any zero byte
    // beyond them has been.
    if (in->bytesPastData != 0 && in->bytesPastData * 8 > 16u + in->pendingBits) in->errorFlag = 1;
}

// The top n (0 to 16) bits of bitBuffer, then drops them.
inline uint16_t TakeBits(FilterInstance* in, uint8_t n) {
    uint16_t bits = static_cast<uint16_t>(n == 0 ? 0 : in->bitBuffer >> (16 - n));
    AdvanceBits(in, n);
    return bits;
}

// Starts the string: bitBuffer shows the first two packed bytes.
void ResetBitReader(FilterInstance* in);

}  // namespace lzhf
