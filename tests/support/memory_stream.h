// Helpers for code that links the filter in (white-box tests and the fuzz
// harness): a HostStream over bytes in memory, a set of output routines
// that records every call in order and assembles listing rows from them,
// and an instance made the way a host makes one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "instance.h"
#include "lzhfilter.h"

namespace testing_support {

// A HostStream over a byte vector.  `ops` comes first, so the filter's
// HostStream* is the object's address.
struct MemoryStream {
    HostStream ops{};
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    int reads = 0;
    int seeks = 0;
    int tells = 0;
    bool tellFails = false;
    bool seeksFail = false;  // a failed seek leaves the position as it was

    explicit MemoryStream(std::vector<uint8_t> contents = {}) : bytes(std::move(contents)) {
        ops.read = Read;
        ops.seek = Seek;
        ops.tell = Tell;
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    HostStream* stream() { return &ops; }

    static MemoryStream* From(HostStream* s) { return reinterpret_cast<MemoryStream*>(s); }
    static int32_t Read(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
        MemoryStream* m = From(s);
        ++m->reads;
        uint32_t available = m->position < m->bytes.size() ? uint32_t(m->bytes.size()) - m->position : 0;
        uint32_t n = count < available ? count : available;
        if (n) std::memcpy(buffer, m->bytes.data() + m->position, n);
        m->position += n;
        *countRead = n;
        return 0;
    }
    // A seek to a place before the start, or past the 32-bit positions the
    // filter works with, is refused as a file stream refuses it.
    static int32_t Seek(HostStream* s, int16_t origin, int32_t offset) {
        MemoryStream* m = From(s);
        ++m->seeks;
        if (m->seeksFail) return -1;
        const int64_t target = (origin == 0 ? 0 : int64_t{m->position}) + offset;
        if (target < 0 || target > int64_t{UINT32_MAX}) return -1;
        m->position = static_cast<uint32_t>(target);
        return 0;
    }
    static int32_t Tell(HostStream* s, uint32_t* position) {
        MemoryStream* m = From(s);
        ++m->tells;
        if (m->tellFails) return -1;
        *position = m->position;
        return 0;
    }
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The numeric arguments of one routine call, kept in place: no routine
// takes more than four, and a recorder that allocated for every call would
// cost the fuzz harness much of its pace.
class CallArgs {
public:
    CallArgs(std::initializer_list<uint32_t> values) : count_(std::min(values.size(), values_.size())) {
        std::copy_n(values.begin(), count_, values_.begin());
    }
    uint32_t operator[](size_t i) const { return values_[i]; }
    size_t size() const { return count_; }
    bool operator==(const CallArgs& other) const {
        return std::equal(values_.begin(), values_.begin() + count_, other.values_.begin(),
                          other.values_.begin() + other.count_);
    }
    bool operator==(const std::vector<uint32_t>& values) const {
        return std::equal(values_.begin(), values_.begin() + count_, values.begin(), values.end());
    }
    friend std::ostream& operator<<(std::ostream& out, const CallArgs& args) {
        out << '{';
        for (size_t i = 0; i < args.count_; ++i) out << (i ? ", " : "") << args.values_[i];
        return out << '}';
    }

private:
    std::array<uint32_t, 4> values_{};
    size_t count_;
};

// One output routine call: its id and its own arguments (user values left
// out).  A value cell's argument is the value read through its address; a
// section name is kept as text.
struct RoutineCall {
    int id;
    CallArgs args;
    std::string text;
    bool operator==(const RoutineCall&) const = default;
};

// One listing row as the cells gave it.
struct ListedRow {
    std::string name;  // the bytes behind the name's character codes
    uint32_t size = 0;
    uint32_t modified = 0;
    std::string type;
};

// Records the calls of one instance's output routines.
struct RecordingRoutines {
    std::vector<RoutineCall> calls;
    // Answer to the record boundary ending row n (0-based): nonzero stops.
    int stopAfterRow = -1;
    // When set, answers every record boundary in place of stopAfterRow.
    std::function<int16_t()> answerRecord;
    int16_t abortAnswer = 0;  // what AbortProcessing answers
    int rowsSeen = 0;
    bool userValuesWrong = false;

    // Binds every routine the filter calls to this recorder, through the
    // given entry points (a host's come from VwGetRtns).
    void BindTo(void* instance, VwSetUserFn setUser = VwSetUser, VwSetSoRtnFn setSoRtn = VwSetSoRtn) {
        setUser(this, &calls, instance);
        setSoRtn(LZHF_ROUTINE_EMIT_CHARACTER, reinterpret_cast<void*>(&OnCharacter), instance);
        setSoRtn(LZHF_ROUTINE_EMIT_SPECIAL, reinterpret_cast<void*>(&OnSpecial), instance);
        setSoRtn(LZHF_ROUTINE_EMIT_BOUNDARY, reinterpret_cast<void*>(&OnBoundary), instance);
        setSoRtn(LZHF_ROUTINE_EMIT_CELL_VALUE, reinterpret_cast<void*>(&OnCellValue), instance);
        setSoRtn(LZHF_ROUTINE_OPEN_FIELD_LIST, reinterpret_cast<void*>(&OnOpenFieldList), instance);
        setSoRtn(LZHF_ROUTINE_CLOSE_FIELD_LIST, reinterpret_cast<void*>(&OnCloseFieldList), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_SECTION_KIND, reinterpret_cast<void*>(&OnSectionKind), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_SECTION_NAME, reinterpret_cast<void*>(&OnSectionName), instance);
        setSoRtn(LZHF_ROUTINE_ABORT_PROCESSING, reinterpret_cast<void*>(&OnAbort), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_OPEN_VALUE, reinterpret_cast<void*>(&OnOpenValue), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_ATTRIBUTE, reinterpret_cast<void*>(&OnAttribute), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_FIELD, reinterpret_cast<void*>(&OnField), instance);
        setSoRtn(LZHF_ROUTINE_DECLARE_FIELD_FORMAT, reinterpret_cast<void*>(&OnFieldFormat), instance);
        setSoRtn(LZHF_ROUTINE_OPEN_TEXT_CELL, reinterpret_cast<void*>(&OnOpenTextCell), instance);
    }

    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const RoutineCall& c : calls) ids.push_back(c.id);
        return ids;
    }

    int Count(int id) const {
        int n = 0;
        for (const RoutineCall& c : calls) n += c.id == id;
        return n;
    }

    // The rows, from the cells between record boundaries.
    std::vector<ListedRow> Rows() const {
        std::vector<ListedRow> rows;
        ListedRow row;
        int cell = 0;
        for (const RoutineCall& c : calls) {
            switch (c.id) {
                case LZHF_ROUTINE_EMIT_CHARACTER: {
                    std::string& text = cell == 0 ? row.name : row.type;
                    if (c.args[0] > 0xFF) text.push_back(char(c.args[0] >> 8));
                    text.push_back(char(c.args[0] & 0xFF));
                    break;
                }
                case LZHF_ROUTINE_EMIT_SPECIAL: ++cell; break;
                case LZHF_ROUTINE_EMIT_CELL_VALUE:
                    (cell == 1 ? row.size : row.modified) = c.args[0];
                    ++cell;
                    break;
                case LZHF_ROUTINE_EMIT_BOUNDARY:
                    if (c.args[0] == LZHF_BOUNDARY_RECORD) rows.push_back(row);
                    row = ListedRow{};
                    cell = 0;
                    break;
                default: break;
            }
        }
        return rows;
    }

private:
    static RecordingRoutines* Self(void* user1, void* user2) {
        auto* self = static_cast<RecordingRoutines*>(user1);
        if (user2 != &self->calls) self->userValuesWrong = true;
        return self;
    }
    static void Add(void* u1, void* u2, int id, CallArgs args, std::string text = {}) {
        Self(u1, u2)->calls.push_back({id, args, std::move(text)});
    }
    static int16_t OnCharacter(uint16_t code, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_EMIT_CHARACTER, {code});
        return 0;
    }
    static int16_t OnSpecial(uint16_t code, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_EMIT_SPECIAL, {code});
        return 0;
    }
    static int16_t OnBoundary(uint16_t kind, int32_t zero, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_EMIT_BOUNDARY, {kind, uint32_t(zero)});
        RecordingRoutines* self = Self(u1, u2);
        if (kind != LZHF_BOUNDARY_RECORD) return 0;
        const bool stopHere = self->rowsSeen++ == self->stopAfterRow;
        if (self->answerRecord) return self->answerRecord();
        return stopHere ? 1 : 0;
    }
    static int16_t OnCellValue(const void* value, void* u1, void* u2) {
        uint32_t v;
        std::memcpy(&v, value, sizeof v);
        Add(u1, u2, LZHF_ROUTINE_EMIT_CELL_VALUE, {v});
        return 0;
    }
    static int16_t OnOpenFieldList(void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_OPEN_FIELD_LIST, {});
        return 0;
    }
    static int16_t OnCloseFieldList(void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_CLOSE_FIELD_LIST, {});
        return 0;
    }
    static int16_t OnSectionKind(int32_t kind, int32_t a, int32_t b, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_SECTION_KIND, {uint32_t(kind), uint32_t(a), uint32_t(b)});
        return 0;
    }
    static int16_t OnSectionName(const char* name, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_SECTION_NAME, {}, name);
        return 0;
    }
    static int16_t OnAbort(int32_t zero, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_ABORT_PROCESSING, {uint32_t(zero)});
        return Self(u1, u2)->abortAnswer;
    }
    static int16_t OnOpenValue(uint32_t value, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_OPEN_VALUE, {value});
        return 0;
    }
    static int16_t OnAttribute(int32_t tag, int32_t value, int32_t a, int32_t b, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_ATTRIBUTE, {uint32_t(tag), uint32_t(value), uint32_t(a), uint32_t(b)});
        return 0;
    }
    static int16_t OnField(int32_t width, int32_t titleId, int32_t five, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_FIELD, {uint32_t(width), uint32_t(titleId), uint32_t(five)});
        return 0;
    }
    static int16_t OnFieldFormat(uint32_t first, uint32_t second, uint32_t third, void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_DECLARE_FIELD_FORMAT, {first, second, third});
        return 0;
    }
    static int16_t OnOpenTextCell(void* u1, void* u2) {
        Add(u1, u2, LZHF_ROUTINE_OPEN_TEXT_CELL, {});
        return 0;
    }
};

// An instance made the way a host makes one, closed and freed at scope end.
struct OpenedInstance {
    lzhf::FilterInstance* in = static_cast<lzhf::FilterInstance*>(VwAllocProc());
    RecordingRoutines routines;

    OpenedInstance() {
        void* unused = nullptr;
        VwLocalUp(nullptr, &unused, in);
        routines.BindTo(in);
    }
    ~OpenedInstance() {
        VwStreamClose(nullptr, in);
        VwFreeProc(in);
    }
    OpenedInstance(const OpenedInstance&) = delete;
    OpenedInstance& operator=(const OpenedInstance&) = delete;

    int16_t Open(MemoryStream& stream, uint16_t fileType = LZHF_FILETYPE_PLAIN) {
        OpenRecord record{};
        return VwStreamOpen(stream.stream(), fileType, "", &record, in);
    }
};

}  // namespace testing_support
