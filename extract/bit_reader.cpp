// Packed-byte supply of the bit reader.
#include "bit_reader.h"

#include "../interface/host_services.h"

namespace lzhf {

namespace {

// One byte of the data, compressedLeft known to be above 0.  After a read
// that delivers nothing the stream has ended: no more reads for this member.
uint8_t ReadPackedByte(FilterInstance* in) {
    uint8_t byte = 0;
    if (ReadStream(in, &byte, 1) == 0) {
        in->compressedLeft = 0;
        in->errorFlag = 1;
        return 0;
    }
    --in->compressedLeft;
    return byte;
}

}  // namespace

uint8_t FetchPackedByte(FilterInstance* in) {
    if (in->compressedLeft == 0) {
        ++in->bytesPastData;
        return 0;
    }
    return ReadPackedByte(in);
}

uint8_t TakePackedByte(FilterInstance* in) {
    if (in->compressedLeft == 0) {
        in->errorFlag = 1;
        return 0;
    }
    return ReadPackedByte(in);
}

void ResetBitReader(FilterInstance* in) {
    in->bytesPastData = 0;
    in->bitBuffer = 0;
    in->pendingByte = 0;
    in->pendingBits = 0;
    AdvanceBits(in, 16);
}

}  // namespace lzhf
