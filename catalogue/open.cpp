// Opening and closing an archive.  The open finds the first member header
// (at 0 for a plain archive, by a scan of the first 4096 bytes for a
// self-extracting program), allocates every buffer the listing and the
// decoders will need, and names the file type in the host's open record.
#include "open.h"

#include <cstring>

// A sanitized build guards the regions of the buffer block (see Guard).
#if defined(__SANITIZE_ADDRESS__)
#define LZHF_GUARD_REGIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZHF_GUARD_REGIONS 1
#endif
#endif
#ifdef LZHF_GUARD_REGIONS
#include <sanitizer/asan_interface.h>
#endif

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

constexpr int kWorkBufferCount = sizeof(kWorkBufferBytes) / sizeof(kWorkBufferBytes[0]);
static_assert(sizeof(WorkBuffers) == kWorkBufferCount * sizeof(void*));

// The header buffer and the work buffers are regions of one heap block, in
// the order above: allocating each on its own cost a host that opens many
// small archives about as much as listing one.  Each region starts on a
// cache line and is followed by a guard, which a sanitized build marks
// unaddressable, so that running off the end of one region is caught as
// running off a buffer of its own would be.
constexpr std::size_t kRegionAlign = 64;
constexpr std::size_t kGuardBytes = 64;

constexpr std::size_t RegionSpan(std::size_t bytes) {
    return (bytes + kGuardBytes + kRegionAlign - 1) / kRegionAlign * kRegionAlign;
}

constexpr std::size_t kBlockBytes = [] {
    std::size_t total = RegionSpan(kHeaderBufferBytes);
    for (std::size_t bytes : kWorkBufferBytes) total += RegionSpan(bytes);
    return total;
}();

// Marks the bytes after a region up to the next one as out of bounds, or
// gives them back before the block is freed.
void Guard(uint8_t* region, std::size_t bytes, bool guarded) {
#ifdef LZHF_GUARD_REGIONS
    if (guarded)
        __asan_poison_memory_region(region + bytes, RegionSpan(bytes) - bytes);
    else
        __asan_unpoison_memory_region(region + bytes, RegionSpan(bytes) - bytes);
#else
    (void)region, (void)bytes, (void)guarded;
#endif
}

// The work buffers as an array of untyped slots, so that carving and
// release can walk them in order.
void** WorkBufferSlots(WorkBuffers* buffers) { return reinterpret_cast<void**>(buffers); }

// Sets or lifts the guards of every region of the block.
void GuardRegions(FilterInstance* in, bool guarded) {
    Guard(in->headerBuffer, kHeaderBufferBytes, guarded);
    void** slots = WorkBufferSlots(&in->workBuffers);
    for (int i = 0; i < kWorkBufferCount; ++i) Guard(static_cast<uint8_t*>(slots[i]), kWorkBufferBytes[i], guarded);
}

// Releases the entry table and the block, which starts with the header buffer.
void ReleaseBuffers(FilterInstance* in) {
    if (in->headerBuffer != nullptr) GuardRegions(in, false);
    HeapFree(in->entryOffsets);
    HeapFree(in->headerBuffer);
    in->entryOffsets = nullptr;
    in->headerBuffer = nullptr;
    in->workBuffers = WorkBuffers{};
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
    auto* block = static_cast<uint8_t*>(HeapAllocate(kBlockBytes));
    if (in->entryOffsets == nullptr || block == nullptr) {
        HeapFree(in->entryOffsets);
        HeapFree(block);
        in->entryOffsets = nullptr;
        return 1;
    }
    in->headerBuffer = block;
    std::size_t at = RegionSpan(kHeaderBufferBytes);
    void** slots = WorkBufferSlots(&in->workBuffers);
    for (int i = 0; i < kWorkBufferCount; ++i) {
        slots[i] = block + at;
        at += RegionSpan(kWorkBufferBytes[i]);
    }
    GuardRegions(in, true);
    return 0;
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
    ReleaseBuffers(in);
    HeapFree(in->largeWindow);
    in->largeWindow = nullptr;
}

void BindWorkBufferViews(FilterInstance* in) { in->views = in->workBuffers; }

void ReleaseWorkBufferViews(FilterInstance* in) { in->views = WorkBuffers{}; }

}  // namespace lzhf
