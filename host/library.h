// The loaded filter library and the entry table VwGetRtns fills.
//
// lzhhost, our stand-in for the host engine, reaches the filter the way any
// third-party host does: dlopen the shared library, ask VwGetRtns for the
// entry table, and call nothing but the addresses in that table.  No filter
// symbol is linked into programs that use it.  Errors of the host itself (a
// library that does not load) throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>

#include "lzhfilter.h"

namespace lzhhost {

// Typed addresses of the entry table that VwGetRtns fills (34 slots).
struct EntryTable {
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwStreamTellFn streamTell;
    VwStreamSeekFn streamSeek;
    VwGetInfoFn getInfo;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn streamClose;
    VwStreamReadRecordFn streamReadRecord;
    VwDoSpecialFn doSpecial;
};

class Library {
public:
    // Loads the library at `path` and resolves the table through VwGetRtns
    // with LZHF_SLOTS_FULL slots.  Throws std::runtime_error when the library
    // does not load, lacks VwGetRtns, or leaves an entry slot empty.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const EntryTable& entries() const { return entries_; }

    // Calls VwGetRtns on a table of the caller's, with the given slot count.
    void GetRtns(void** table, uint16_t slotCount) const;

    // The address the library exports under `name`, or null.  For checking
    // what VwGetRtns hands out; the filter is never called this way.
    void* ExportedAddress(const char* name) const;

private:
    void* handle_ = nullptr;
    VwGetRtnsFn getRtns_ = nullptr;
    EntryTable entries_{};
};

}  // namespace lzhhost
