// Packed-byte supply of the bit reader.
#include "bit_reader.h"

#include "../interface/host_services.h"

namespace lzhf {

uint8_t FetchPackedByte(FilterInstance* in) {
    if (in->compressedLeft == 0) return 0;
    --in->compressedLeft;
    uint8_t byte = 0;  // a read that delivers nothing supplies 0
    ReadStream(in, &byte, 1);
    return byte;
}

void ResetBitReader(FilterInstance* in) {
    in->bitBuffer = 0;
    in->pendingByte = 0;
    in->pendingBits = 0;
    AdvanceBits(in, 16);
}

}  // namespace lzhf
