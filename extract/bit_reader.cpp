// Packed-byte supply of the bit reader: the read-ahead buffer, refilled
// from the host, and the zero bits after the data.
#include "bit_reader.h"

#include "../interface/host_services.h"

namespace lzhf {

namespace {

// The next block of the member's data into the read-ahead buffer.  A read
// that delivers nothing while data remains means the stream has ended: the
// member is damaged, and nothing more is read for it.  A read that delivers
// less than asked is fine; the next refill asks for more.
bool FetchBlock(BitReader* br) {
    FilterInstance* in = br->in;
    if (in->compressedLeft == 0) return false;
    const uint32_t ask = in->compressedLeft < kReadAheadBytes ? static_cast<uint32_t>(in->compressedLeft)
                                                              : kReadAheadBytes;
    const uint32_t got = ReadStream(in, in->views.readAhead, ask);
    if (got == 0) {
        in->compressedLeft = 0;
        br->Fail();
        return false;
    }
    in->compressedLeft -= got;
    br->next = in->views.readAhead;
    br->end = in->views.readAhead + got;
    return true;
}

}  // namespace

void BitReader::RefillSlowly() {
    while (count < kRefilled) {
        if (next == end && !FetchBlock(this)) {
            // Zero bits after the data, a whole number of bytes.
            const uint32_t padding = (63 - count) & ~7u;
            if (zeroBits != kFailed) zeroBits += padding;
            count += padding;
            return;
        }
        bits |= static_cast<uint64_t>(*next++) << (56 - count);
        count += 8;
    }
}

BitReader StartBits(FilterInstance* in) {
    BitReader br{};
    br.in = in;
    br.next = br.end = in->views.readAhead;
    br.Refill();
    return br;
}

}  // namespace lzhf
