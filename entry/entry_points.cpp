// The exported entry points: the only symbols of the library.  They manage
// the instance and its bindings here and hand archive work to the catalogue
// and extraction units.  Nothing here throws.
#include <cstring>

#include "../catalogue/listing.h"
#include "../catalogue/open.h"
#include "../extract/driver.h"
#include "../interface/heap.h"
#include "../interface/instance.h"
#include "../interface/lzhfilter.h"
#include "../interface/output_routines.h"

#define LZHF_EXPORT __attribute__((visibility("default")))

using lzhf::FilterInstance;

namespace {

FilterInstance* AsInstance(void* instance) { return static_cast<FilterInstance*>(instance); }

template <typename Function>
void* EntryAddress(Function function) {
    // Casting a function pointer to void* is only conditionally supported in C++, but POSIX
    // platforms, where dlsym relies on it, allow it.
    return reinterpret_cast<void*>(function);
}

// Answers of the information queries that are plain 16-bit numbers.
constexpr uint16_t kInfoNumbers[] = {0, 8, 952, 188, 400, 440, 2};

// The build date and time come from the build, not the compiler's clock,
// so that the same sources always make the same library.
static_assert(sizeof LZHF_BUILD_DATE == 12, "\"Mmm dd yyyy\" and its zero");
// VwGetInfo copies exactly 12 and 9 bytes of these strings, so the sizes checked here and the
// lengths copied there must change together.
static_assert(sizeof LZHF_BUILD_TIME == 9, "\"hh:mm:ss\" and its zero");

// Copied bytewise because the host's buffer need not be aligned for the number; the bytes land in
// the machine's own order.
void WriteUint16(void* buffer, uint16_t value) { std::memcpy(buffer, &value, sizeof value); }
void WriteUint32(void* buffer, uint32_t value) { std::memcpy(buffer, &value, sizeof value); }

}  // namespace

extern "C" {

// Fills the host's table with entry addresses. The first 18 slots are written whatever slotCount
// says, so the table must have room for at least those; later slots are touched only when
// slotCount reaches their threshold.
LZHF_EXPORT void VwGetRtns(void** table, uint16_t slotCount) {
    void* const slots[18] = {
        EntryAddress(VwStreamOpen),
        EntryAddress(VwStreamSection),
        EntryAddress(VwStreamRead),
        EntryAddress(VwStreamTell),
        EntryAddress(VwStreamSeek),
        EntryAddress(VwGetInfo),
        EntryAddress(VwGetData),
        EntryAddress(VwSetData),
        EntryAddress(VwLocalUp),
        EntryAddress(VwLocalDown),
        EntryAddress(VwAllocProc),
        EntryAddress(VwFreeProc),
        EntryAddress(VwSetUser),
        EntryAddress(VwSetSoRtn),
        EntryAddress(VwStreamClose),
        nullptr,
        nullptr,
        EntryAddress(VwStreamReadRecord),
    };
    for (int slot = 0; slot < 18; ++slot) table[slot] = slots[slot];
    if (slotCount >= 19) table[LZHF_SLOT_DO_SPECIAL] = EntryAddress(VwDoSpecial);
    // With slotCount from 19 to 22, slots 19 to 22 keep whatever the host had in them.
    if (slotCount >= 23)
        for (int slot = 19; slot <= 22; ++slot) table[slot] = nullptr;
    if (slotCount >= 30)
        for (int slot = 23; slot <= 33; ++slot) table[slot] = nullptr;
}

// Answers 1 when something was written and 0 for an unknown query, which leaves the buffer
// untouched. The number of bytes written depends on the query, up to 12 for query 8, and the
// buffer's size is not passed in, so the host must provide enough.
LZHF_EXPORT int16_t VwGetInfo(void* buffer, uint16_t query) {
    if (query == 0 || query > 13) return 0;
    if (query <= 6) {
        // The query is the index itself: query 3 writes 188. Entry 0 only fills the place of query
        // 0, refused above.
        WriteUint16(buffer, kInfoNumbers[query]);
    } else if (query == 7) {
        // Two 16-bit numbers side by side, four bytes in all.
        WriteUint16(buffer, LZHF_FILETYPE_PLAIN);
        WriteUint16(static_cast<char*>(buffer) + 2, LZHF_FILETYPE_SELF_EXTRACTING);
    } else if (query == 8) {
        std::memcpy(buffer, LZHF_BUILD_DATE, 12);
    } else if (query == 9) {
        std::memcpy(buffer, LZHF_BUILD_TIME, 9);
    } else if (query == 12) {
        WriteUint32(buffer, LZHF_INFO_MARKER);
    } else if (query == 13) {
        WriteUint32(buffer, 0);
    } else {
        WriteUint16(buffer, 0);  // 10, 11
    }
    return 1;
}

LZHF_EXPORT void* VwAllocProc(void) {
    auto* in = static_cast<FilterInstance*>(lzhf::HeapAllocate(sizeof(FilterInstance)));
    if (in == nullptr) return nullptr;
    // No constructor runs, so all-zero bytes must be a valid starting state for every field of
    // FilterInstance.
    std::memset(static_cast<void*>(in), 0, sizeof(FilterInstance));
    // Must follow the zeroing; VwFreeProc frees through this field and would release nothing if it
    // were null.
    in->selfAddress = in;
    return in;
}

LZHF_EXPORT void VwFreeProc(void* instance) {
    if (instance == nullptr) return;
    // The address recorded at allocation is freed, not the pointer passed in, so even a bytewise
    // copy of the instance leads back to the original block.
    FilterInstance* self = AsInstance(instance)->selfAddress;
    if (self != nullptr) lzhf::HeapFree(self);
}

LZHF_EXPORT void VwLocalUp(void* value, void** out, void* instance) {
    *out = value;
    lzhf::ClearRoutines(AsInstance(instance));
}

LZHF_EXPORT void VwLocalDown(void* value, void** out) { *out = value; }

LZHF_EXPORT void VwSetSoRtn(int16_t id, void* routine, void* instance) {
    // Checked before the id is used as an index, since it is signed and comes from the host; a
    // refused id is ignored without any answer.
    if (!lzhf::IsAcceptedRoutineId(id)) return;
    AsInstance(instance)->routines[id] = routine;  // null keeps the do-nothing routine
}

LZHF_EXPORT void VwSetUser(void* user1, void* user2, void* instance) {
    AsInstance(instance)->userValue1 = user1;
    AsInstance(instance)->userValue2 = user2;
}

// Copies the resume point out as raw bytes; VwSetData puts such a copy back. Both buffers must
// hold sizeof(ResumePoint) bytes.
LZHF_EXPORT void VwGetData(void* destination, void* instance) {
    std::memcpy(destination, &AsInstance(instance)->resume, sizeof(lzhf::ResumePoint));
}

LZHF_EXPORT void VwSetData(const void* source, void* instance) {
    std::memcpy(&AsInstance(instance)->resume, source, sizeof(lzhf::ResumePoint));
}

LZHF_EXPORT int16_t VwStreamOpen(HostStream* stream, uint16_t fileTypeId, const char*, void* openRecord,
                                 void* instance) {
    return lzhf::OpenArchive(AsInstance(instance), stream, fileTypeId, openRecord);
}

LZHF_EXPORT void VwStreamClose(HostStream*, void* instance) { lzhf::CloseArchive(AsInstance(instance)); }

LZHF_EXPORT int16_t VwStreamSection(void*, void* instance) { return lzhf::DeclareArchiveSection(AsInstance(instance)); }

LZHF_EXPORT int16_t VwStreamRead(HostStream* stream, void* instance) {
    return lzhf::ListMembers(AsInstance(instance), stream);
}

LZHF_EXPORT int16_t VwStreamTell(HostStream*, void*) { return 0; }

LZHF_EXPORT int16_t VwStreamSeek(HostStream*, void*) { return 0; }

LZHF_EXPORT void VwStreamReadRecord(void) {}

// Exported by name only: VwGetRtns gives neither this nor VwSetSectionDataFunc a slot.
LZHF_EXPORT void VwGetSectionDataFunc(void) {}

LZHF_EXPORT void VwSetSectionDataFunc(void) {}

LZHF_EXPORT int16_t VwDoSpecial(HostStream* stream, ExtractRequest* request, ProgressCallback progress,
                                void* progressUser, uint16_t* resultWord, void*, void* instance) {
    return lzhf::ExtractRequested(AsInstance(instance), stream, request, progress, progressUser, resultWord);
}

}  // extern "C"
