// Delivery of a member's bytes to the sink, and their CRC.
#include "delivery.h"

#include "crc16.h"

namespace lzhf {

void DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count) {
    const uint64_t allowed = in->header.unpackedSize - in->deliveredCount;
    if (count > allowed) count = static_cast<uint32_t>(allowed);
    if (count == 0) return;
    in->deliveredCrc = UpdateCrc16Span(in->deliveredCrc, bytes, count);
    in->deliveredCount += count;
    uint32_t countWritten = 0;
    in->extractSink->write(in->extractSink, bytes, count, &countWritten);
    if (countWritten != count) in->errorFlag = 1;
}

}  // namespace lzhf
