// Opening and closing an archive.  The open finds the first member header
// (at 0 for a plain archive, by a scan of the first 4096 bytes for a
// self-extracting program), allocates every buffer the listing and the
// decoders will need, and names the file type in the host's open record.
#include "open.h"

#include <cstring>

#include "../format/header.h"
#include "../interface/heap.h"
#include "../interface/host_services.h"

namespace lzhf {

namespace {

struct FileType {
    uint16_t id;
    int32_t recordValue;
    const char* name;
};

constexpr FileType kFileTypes[] = {
    {LZHF_FILETYPE_PLAIN, 5, "LZH Compress"},
    {LZHF_FILETYPE_SELF_EXTRACTING, 5, "Self-Extracting LZH"},
};

constexpr uint32_t kScanBytes = 4096;
constexpr uint32_t kHeaderProbeBytes = 21;  // a header's level byte is byte 20

// Bytes of each work buffer, in allocation order.
constexpr std::size_t kWorkBufferBytes[] = {
    2 * kWindowBytes + kWindowSlackBytes,  // window: the history line of two windows
    kTreeNodes * sizeof(int16_t),          // nodeChild
    kTreeNodes * sizeof(uint16_t),         // nodeParent
    kLeafCodes * sizeof(uint16_t),         // leafNode
    kTreeNodes * sizeof(uint16_t),         // nodeWeight
    kPairSteps * sizeof(int16_t),          // pairSteps
    kOverflowNodes * sizeof(uint16_t),     // leftChild
    kOverflowNodes * sizeof(uint16_t),     // rightChild
    kSymbolLengths,
    kSymbolTableEntries * sizeof(uint32_t),  // symbolTable
    kPositionLengths,
    kPositionTableEntries * sizeof(uint32_t),  // positionTable
    kReadAheadBytes,
};
constexpr int kWorkBufferCount = sizeof(kWorkBufferBytes) / sizeof(kWorkBufferBytes[0]);
static_assert(sizeof(WorkBuffers) == kWorkBufferCount * sizeof(void*));

// The work buffers as an array of untyped slots, so that allocation and
// release can walk them in order.
void** WorkBufferSlots(WorkBuffers* buffers) { return reinterpret_cast<void**>(buffers); }

void ReleaseWorkBuffers(FilterInstance* in) {
    void** slots = WorkBufferSlots(&in->workBuffers);
    for (int i = 0; i < kWorkBufferCount; ++i) {
        HeapFree(slots[i]);
        slots[i] = nullptr;
    }
}

void ReleaseCatalogueBuffers(FilterInstance* in) {
    HeapFree(in->entryOffsets);
    HeapFree(in->headerBuffer);
    in->entryOffsets = nullptr;
    in->headerBuffer = nullptr;
}

void TellStartPositions(FilterInstance* in, HostStream* stream) {
    in->resume.resumeOffset = TellStream(stream);
    in->streamPosition = TellStream(stream);
}

}  // namespace

uint16_t AllocateBuffers(FilterInstance* in) {
    in->resume.entryIndex = 0;
    in->entryCount = 0;
    in->entryCapacity = kEntryTableStartSlots;

    in->entryOffsets = static_cast<uint32_t*>(HeapAllocate(kEntryTableStartSlots * sizeof(uint32_t)));
    in->headerBuffer = static_cast<uint8_t*>(HeapAllocate(kHeaderBufferBytes));
    if (in->entryOffsets == nullptr || in->headerBuffer == nullptr) {
        ReleaseCatalogueBuffers(in);
        return 1;
    }

    bool allObtained = true;
    void** slots = WorkBufferSlots(&in->workBuffers);
    for (int i = 0; i < kWorkBufferCount; ++i) {
        slots[i] = HeapAllocate(kWorkBufferBytes[i]);
        if (slots[i] == nullptr) allObtained = false;
    }
    if (allObtained) return 0;

    ReleaseWorkBuffers(in);
    ReleaseCatalogueBuffers(in);
    return 1;
}

EmbeddedArchive FindEmbeddedArchive(FilterInstance* in) {
    std::memset(in->headerBuffer, 0, kHeaderBufferBytes);
    uint32_t n = ReadStreamFully(in, in->headerBuffer, kScanBytes);
    if (n < kHeaderProbeBytes - 1) return EmbeddedArchive::kNotFound;
    // A position is tested only when its level byte was read.
    for (uint32_t p = 0; p + kHeaderProbeBytes - 1 < n; ++p) {
        if (format::HasMemberSignature({in->headerBuffer + p, n - p})) {
            in->archiveStart = p;
            return EmbeddedArchive::kFound;
        }
    }
    return EmbeddedArchive::kNotFound;
}

int16_t OpenArchive(FilterInstance* in, HostStream* stream, uint16_t fileTypeId, void* openRecord) {
    in->hostStream = stream;
    in->errorFlag = 0;

    const FileType* type = nullptr;
    for (const FileType& row : kFileTypes)
        if (row.id == fileTypeId) type = &row;
    if (type == nullptr) return LZHF_OPEN_BAD_FILETYPE;

    if (fileTypeId == LZHF_FILETYPE_PLAIN) {
        in->archiveStart = 0;
        SeekStream(stream, 0, 0);
        TellStartPositions(in, stream);
        if (AllocateBuffers(in) != 0) return LZHF_OPEN_NO_MEMORY;
    } else {
        if (AllocateBuffers(in) != 0) return LZHF_OPEN_NO_MEMORY;
        in->readBuffer = in->headerBuffer;
        if (FindEmbeddedArchive(in) == EmbeddedArchive::kNotFound) {
            in->readBuffer = nullptr;
            return LZHF_OPEN_NO_ARCHIVE;
        }
        SeekStream(stream, 0, static_cast<int32_t>(in->archiveStart));
        TellStartPositions(in, stream);
    }

    auto* record = static_cast<unsigned char*>(openRecord);
    std::memcpy(record + 12, type->name, std::strlen(type->name) + 1);
    std::memcpy(&in->openValue, record + 4, sizeof in->openValue);
    std::memcpy(record, &type->recordValue, sizeof type->recordValue);

    in->headerStart = 0;
    in->resume.blockSymbolsLeft = 0;
    in->readBuffer = nullptr;
    return LZHF_OPEN_OK;
}

void CloseArchive(FilterInstance* in) {
    ReleaseCatalogueBuffers(in);
    ReleaseWorkBuffers(in);
    HeapFree(in->largeWindow);
    in->largeWindow = nullptr;
}

void BindWorkBufferViews(FilterInstance* in) { in->views = in->workBuffers; }

void ReleaseWorkBufferViews(FilterInstance* in) { in->views = WorkBuffers{}; }

}  // namespace lzhf
