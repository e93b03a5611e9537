// The extraction request: find the listed member's header, parse it again,
// choose the method, and either copy the stored bytes or run the window
// decoder.  Whatever path is taken, every byte the sink receives passes
// through DeliverToSink (delivery.cpp).
#include "driver.h"

#include "../catalogue/header.h"
#include "../catalogue/open.h"
#include "../interface/host_services.h"
#include "../interface/output_routines.h"
#include "methods.h"
#include "stored.h"
#include "window.h"

namespace lzhf {

namespace {

// The abort paths answer what the host's AbortProcessing answers; a host
// that registered none is told 1, "not delivered".
int16_t RefuseRequest(FilterInstance* in) {
    return HasRoutine(in, LZHF_ROUTINE_ABORT_PROCESSING) ? AbortProcessing(in) : int16_t{1};
}

void EndExtraction(FilterInstance* in) {
    ReleaseWorkBufferViews(in);
    in->readBuffer = nullptr;
}

// LHARK writes its own code under -lh7-; nothing in the data tells it, but
// its level-1 headers carry the OS byte 0x20.
bool IsLharkMember(const MemberHeader* header, uint16_t row) {
    constexpr uint8_t kLharkOsId = 0x20;
    return row == kRowLh7 && header->level == 1 && header->osId == kLharkOsId;
}

}  // namespace

uint16_t ExtractMember(FilterInstance* in) {
    MemberHeader* header = &in->header;
    if (ParseMemberHeader(in, header) != HeaderParse::kParsed) return 1;
    uint16_t row = FindMethodRow(header->method);
    if (row == kMethodRows) return 1;
    if (IsLharkMember(header, row)) row = kRowLhark;
    header->methodIndex = row;

    const bool stored = kMethodParameters[row].family == MethodFamily::kStored;
    // Stored bytes beyond the data would be the next member's header.
    if (stored && header->unpackedSize > header->dataSize) return 1;
    // The data would lie past the end of the stream: read no further.
    if (in->headerCutShort != 0 && header->dataSize != 0) return 1;
    in->compressedLeft = header->dataSize;
    in->deliveredCrc = 0;
    in->deliveredCount = 0;

    if (stored)
        CopyStored(in);
    else
        WindowDecoder(in);

    if (in->errorFlag != 0 || in->deliveredCount != header->unpackedSize) return 1;
    if (header->hasDataCrc != 0 && in->deliveredCrc != header->dataCrc) return 1;
    return 0;
}

int16_t ExtractRequested(FilterInstance* in, HostStream* stream, ExtractRequest* request, ProgressCallback progress,
                         void* progressUser, uint16_t* resultWord) {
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
        SeekToPosition(stream, offset);
        in->streamPosition = offset;
        result = ExtractMember(in);
    }
    in->errorFlag = result;
    if (resultWord != nullptr) *resultWord = result;
    EndExtraction(in);
    return static_cast<int16_t>(result);
}

}  // namespace lzhf
