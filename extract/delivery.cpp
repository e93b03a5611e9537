// Delivery of a member's bytes to the sink, their CRC, and the window
// loop's progress reports.
#include "delivery.h"

#include "../format/crc16.h"
#include "../interface/host_services.h"

namespace lzhf {

void DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count) {
    const uint64_t allowed = in->header.unpackedSize - in->deliveredCount;
    if (count > allowed) count = static_cast<uint32_t>(allowed);
    if (count == 0) return;
    in->deliveredCrc = format::UpdateCrc16Span(in->deliveredCrc, bytes, count);
    in->deliveredCount += count;
    uint32_t countWritten = 0;
    in->extractSink->write(in->extractSink, bytes, count, &countWritten);
    if (countWritten != count) in->errorFlag = 1;
}

// The percent counts the window just written: the first report of a
// 4096-byte window on a 10000-byte member is 40.  The stream is told
// before the write.
bool FlushWindow(FilterInstance* in, const uint8_t* window, uint32_t size, uint64_t* remaining) {
    const uint64_t total = in->header.unpackedSize;
    in->streamPosition = TellStream(in->hostStream);
    DeliverToSink(in, window, size);
    *remaining = *remaining > size ? *remaining - size : 0;
    if (in->errorFlag != 0) return false;
    if (ReportProgress(in, PercentDone(total - *remaining, total))) {
        in->errorFlag = 1;
        return false;
    }
    return true;
}

void FinishWindow(FilterInstance* in, const uint8_t* window, uint32_t pos) {
    if (pos != 0) {
        in->streamPosition = TellStream(in->hostStream);
        DeliverToSink(in, window, pos);
    }
    ReportProgress(in, 100);
}

}  // namespace lzhf
