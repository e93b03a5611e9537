// The extraction request: find the listed member's header, parse it again,
// choose the method, and either copy the stored bytes or run the window
// decoder.  Whatever path is taken, every byte the sink receives passes
// through DeliverToSink, which keeps the member within its stated size and
// computes the CRC that decides whether the member counts as delivered.
#include "driver.h"

#include "../catalogue/header.h"
#include "../catalogue/open.h"
#include "../interface/host_services.h"
#include "../interface/output_routines.h"
#include "crc16.h"
#include "window.h"

namespace lzhf {

namespace {

// The abort paths answer what the host's AbortProcessing answers; a host
// that registered none is told 1, "not delivered".
int16_t RefuseRequest(FilterInstance* in) {
    return HasRoutine(in, LZHF_ROUTINE_ABORT_PROCESSING) ? AbortProcessing(in) : 1;
}

void EndExtraction(FilterInstance* in) {
    ReleaseWorkBufferViews(in);
    in->readBuffer = nullptr;
}

bool IsStoredRow(uint16_t row) { return row == kRowLh0 || row == kRowLz4 || row == kRowPm0; }

// One stored-copy piece of count bytes and its delivery.  A stream that
// ends inside the data leaves the member damaged: nothing more is read or
// written.
void CopyStoredPiece(FilterInstance* in, uint32_t count) {
    const uint32_t countRead = ReadStreamFully(in, in->readBuffer, count);
    if (countRead != count) {
        in->endOfData = 1;
        in->errorFlag = 1;
    }
    in->streamPosition = TellStream(in->hostStream);
    if (in->errorFlag != 0) return;
    in->pendingWrite = static_cast<uint16_t>(countRead);
    DeliverToSink(in, in->readBuffer, countRead);
    in->pendingWrite = 0;
}

}  // namespace

uint16_t FindMethodRow(const char* method) {
    for (uint16_t row = 0; row < kMethodRows; ++row) {
        int i = 0;
        while (i < 5 && method[i] == kMethodTable[row][i]) ++i;
        if (i == 5) return row;
    }
    return kMethodRows;
}

uint32_t DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count) {
    uint32_t allowed = static_cast<uint32_t>(in->header.unpackedSize) - in->deliveredCount;
    if (count > allowed) count = allowed;
    if (count == 0) return 0;
    in->deliveredCrc = UpdateCrc16(in->deliveredCrc, bytes, count);
    in->deliveredCount += count;
    uint32_t countWritten = 0;
    in->extractSink->write(in->extractSink, bytes, count, &countWritten);
    if (countWritten != count) in->errorFlag = 1;
    return countWritten;
}

// Progress here counts the bytes before each read, so the first report is
// 0; a cancel leaves at once and only the final 100 follows.  Damage (the
// stream ending inside the data, a sink that takes less) ends the copy
// without it.
void CopyStored(FilterInstance* in) {
    const auto total = static_cast<uint32_t>(in->header.unpackedSize);
    uint32_t remaining = total;
    while (remaining >= in->chunkSize) {
        CopyStoredPiece(in, in->chunkSize);
        if (in->errorFlag != 0) return;
        if (ReportProgress(in, PercentDone(total - remaining, total))) {
            in->errorFlag = 1;
            ReportProgress(in, 100);
            return;
        }
        remaining -= in->chunkSize;
    }
    if (remaining != 0) {
        CopyStoredPiece(in, remaining);
        if (in->errorFlag != 0) return;
    }
    ReportProgress(in, 100);
}

uint16_t ExtractMember(FilterInstance* in) {
    MemberHeader* header = &in->header;
    if (ParseMemberHeader(in, header) != 0) return 1;
    uint16_t row = FindMethodRow(header->method);
    if (row == kMethodRows) return 1;
    header->methodIndex = row;

    // Extraction counts in 32 bits: a larger member cannot be delivered whole.
    constexpr uint64_t kLargestCount = 0xFFFFFFFF;
    if (header->dataSize > kLargestCount || header->unpackedSize > kLargestCount) return 1;
    const auto dataLength = static_cast<uint32_t>(header->dataSize);
    // Stored bytes beyond the data would be the next member's header.
    if (IsStoredRow(row) && header->unpackedSize > dataLength) return 1;
    in->compressedLeft = dataLength;
    in->deliveredCrc = 0;
    in->deliveredCount = 0;

    if (IsStoredRow(row))
        CopyStored(in);
    else
        WindowDecoder(in);

    if (in->errorFlag != 0 || in->deliveredCount != header->unpackedSize) return 1;
    if (header->hasDataCrc != 0 && in->deliveredCrc != header->dataCrc) return 1;
    return 0;
}

int16_t ExtractRequested(FilterInstance* in, HostStream* stream, ExtractRequest* request,
                         ProgressCallback progress, void* progressUser, uint16_t* resultWord) {
    if (request == nullptr) return RefuseRequest(in);

    in->progressCallback = progress;
    in->progressUser = progressUser;
    in->readBuffer = in->headerBuffer;
    BindWorkBufferViews(in);
    in->errorFlag = 0;
    if (resultWord != nullptr) *resultWord = 0;

    // Only members a listing has reached are known; after close the table
    // is gone.
    uint32_t index = request->memberIndex;
    if (in->entryOffsets == nullptr || index >= in->entryCount) {
        EndExtraction(in);
        return RefuseRequest(in);
    }
    uint32_t offset = in->entryOffsets[index];
    in->chunkSize = kStoredChunkBytes;

    uint16_t result = 1;
    if (offset != kUnknownPosition && stream != nullptr && request->sink != nullptr) {
        in->hostStream = stream;
        in->extractSink = request->sink;
        // Always seek: a parse moves the stream without refreshing
        // streamPosition, so the position cannot be trusted to skip it.
        SeekStream(stream, 0, static_cast<int32_t>(offset));
        in->streamPosition = offset;
        in->endOfData = 0;
        result = ExtractMember(in);
    }
    in->errorFlag = result;
    if (resultWord != nullptr) *resultWord = result;
    EndExtraction(in);
    return static_cast<int16_t>(result);
}

}  // namespace lzhf
