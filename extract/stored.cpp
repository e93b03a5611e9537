// The stored copy reads the data in blocks as large as the window buffer
// and hands it to the sink in pieces of chunkSize bytes.  Progress is heard
// after each whole piece and counts the bytes before it, so the first
// report is 0; a cancel leaves at once and only the final 100 follows.
// Damage (the stream ending inside the data, a sink that takes less) ends
// the copy without it: the piece the stream ended in is not delivered.
#include "stored.h"

#include "../interface/host_services.h"
#include "delivery.h"

namespace lzhf {

namespace {

constexpr uint32_t kBlockBytes = kWindowBytes;

// Delivers the pieces of one block; answers false when the copy must end.
bool DeliverPieces(FilterInstance* in, const uint8_t* block, uint32_t got, uint32_t wanted, uint64_t* remaining) {
    const uint64_t total = in->header.unpackedSize;
    for (uint32_t at = 0; at < wanted; at += in->chunkSize) {
        const uint32_t piece = wanted - at < in->chunkSize ? wanted - at : in->chunkSize;
        if (at + piece > got) {
            in->errorFlag = 1;
            return false;
        }
        DeliverToSink(in, block + at, piece);
        if (in->errorFlag != 0) return false;
        if (piece == in->chunkSize && ReportProgress(in, PercentDone(total - *remaining, total))) {
            in->errorFlag = 1;
            ReportProgress(in, 100);
            return false;
        }
        *remaining -= piece;
    }
    return true;
}

}  // namespace

void CopyStored(FilterInstance* in) {
    uint8_t* const block = in->views.window;
    uint64_t remaining = in->header.unpackedSize;
    while (remaining != 0) {
        const uint32_t wanted = remaining < kBlockBytes ? static_cast<uint32_t>(remaining) : kBlockBytes;
        const uint32_t got = ReadStreamFully(in, block, wanted);
        in->streamPosition = TellStream(in->hostStream);
        if (!DeliverPieces(in, block, got, wanted, &remaining)) return;
    }
    ReportProgress(in, 100);
}

}  // namespace lzhf
