// Loading the filter and resolving its entry table, as a third-party host
// does: one dlsym for VwGetRtns, every other entry point from the table.
#include <dlfcn.h>

#include <stdexcept>

#include "library.h"

namespace lzhhost {

namespace {

// The cast checks nothing, so Function must be the type that belongs to the slot. A null slot
// stays a null pointer, which AllResolved relies on.
template <typename Function>
Function SlotAs(void* const* table, int slot) {
    return reinterpret_cast<Function>(table[slot]);
}

EntryTable ResolveEntries(void* const* table) {
    EntryTable e{};
    e.streamOpen = SlotAs<VwStreamOpenFn>(table, LZHF_SLOT_STREAM_OPEN);
    e.streamSection = SlotAs<VwStreamSectionFn>(table, LZHF_SLOT_STREAM_SECTION);
    e.streamRead = SlotAs<VwStreamReadFn>(table, LZHF_SLOT_STREAM_READ);
    e.streamTell = SlotAs<VwStreamTellFn>(table, LZHF_SLOT_STREAM_TELL);
    e.streamSeek = SlotAs<VwStreamSeekFn>(table, LZHF_SLOT_STREAM_SEEK);
    e.getInfo = SlotAs<VwGetInfoFn>(table, LZHF_SLOT_GET_INFO);
    e.getData = SlotAs<VwGetDataFn>(table, LZHF_SLOT_GET_DATA);
    e.setData = SlotAs<VwSetDataFn>(table, LZHF_SLOT_SET_DATA);
    e.localUp = SlotAs<VwLocalUpFn>(table, LZHF_SLOT_LOCAL_UP);
    e.localDown = SlotAs<VwLocalDownFn>(table, LZHF_SLOT_LOCAL_DOWN);
    e.allocProc = SlotAs<VwAllocProcFn>(table, LZHF_SLOT_ALLOC_PROC);
    e.freeProc = SlotAs<VwFreeProcFn>(table, LZHF_SLOT_FREE_PROC);
    e.setUser = SlotAs<VwSetUserFn>(table, LZHF_SLOT_SET_USER);
    e.setSoRtn = SlotAs<VwSetSoRtnFn>(table, LZHF_SLOT_SET_SO_RTN);
    e.streamClose = SlotAs<VwStreamCloseFn>(table, LZHF_SLOT_STREAM_CLOSE);
    e.streamReadRecord = SlotAs<VwStreamReadRecordFn>(table, LZHF_SLOT_STREAM_READ_RECORD);
    e.doSpecial = SlotAs<VwDoSpecialFn>(table, LZHF_SLOT_DO_SPECIAL);
    return e;
}

// Names each field of EntryTable by hand: an entry added there needs a line in ResolveEntries and
// a term here, or a null address would go unnoticed until its first call.
bool AllResolved(const EntryTable& e) {
    return e.streamOpen && e.streamSection && e.streamRead && e.streamTell && e.streamSeek && e.getInfo && e.getData &&
           e.setData && e.localUp && e.localDown && e.allocProc && e.freeProc && e.setUser && e.setSoRtn &&
           e.streamClose && e.streamReadRecord && e.doSpecial;
}

}  // namespace

Library::Library(const std::string& path) {
    // RTLD_NOW makes an unresolved function symbol fail here instead of at its first call;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    getRtns_ = reinterpret_cast<VwGetRtnsFn>(dlsym(handle_, "VwGetRtns"));
    if (getRtns_ == nullptr) {
        // A constructor that throws never reaches the destructor, so each failure after dlopen
        // closes the handle itself.
        dlclose(handle_);
        throw std::runtime_error(path + " has no VwGetRtns");
    }
    // Zeroed so that a slot VwGetRtns leaves unwritten reads as null and is caught below.
    void* table[LZHF_SLOTS_FULL] = {};
    getRtns_(table, LZHF_SLOTS_FULL);
    entries_ = ResolveEntries(table);
    if (!AllResolved(entries_)) {
        dlclose(handle_);
        throw std::runtime_error(path + ": VwGetRtns left an entry slot empty");
    }
}

// Addresses copied from entries() may dangle after this, so whatever calls through them, such as
// an Archive, must end first.
Library::~Library() { dlclose(handle_); }

void Library::GetRtns(void** table, uint16_t slotCount) const { getRtns_(table, slotCount); }

// dlsym also searches the libraries this one depends on, so a non-null answer may come from one of
// those.
void* Library::ExportedAddress(const char* name) const { return dlsym(handle_, name); }

}  // namespace lzhhost
