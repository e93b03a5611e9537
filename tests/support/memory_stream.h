// Helpers for code that links the filter in (white-box tests, benchmarks,
// the fuzz harness): a HostStream over bytes in memory, and a set of output
// routines that records every call in order and assembles listing rows from
// them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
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

// Hand-made member headers, for the cases no archiver writes.

// Bytes 2..20 of every level: method, sizes, time field, attribute, level.
inline Bytes CommonFields(const char* method, uint32_t packed, uint32_t unpacked, uint32_t timeField, uint8_t level) {
    Bytes b(method, method + 5);
    Put32(b, packed);
    Put32(b, unpacked);
    Put32(b, timeField);
    b.push_back(0x20);
    b.push_back(level);
    return b;
}

// A level-0 or level-1 header: `tail` follows the name (CRC, OS byte, ...),
// so headerSize - nameLength = 20 + tail.size().
inline Bytes BaseHeader(uint8_t level, const Bytes& name, const Bytes& tail, uint32_t packed = 0,
                        uint32_t dosDateTime = 0x2B290DD4, const char* method = "-lh0-") {
    Bytes body = CommonFields(method, packed, packed, dosDateTime, level);
    body.push_back(uint8_t(name.size()));
    Append(body, name);
    Append(body, tail);
    Bytes header{uint8_t(body.size()), 0};
    Append(header, body);
    uint8_t sum = 0;
    for (size_t i = 2; i < header.size(); ++i) sum = uint8_t(sum + header[i]);
    header[1] = sum;
    return header;
}

// A level-0 member: header, then packed.  With crc the header carries it
// (and an OS byte); without, the header has no CRC field at all.
inline Bytes Level0Member(const char* method, const Bytes& packed, uint32_t unpacked, std::optional<uint16_t> crc,
                          const std::string& name = "m.bin") {
    Bytes body = CommonFields(method, static_cast<uint32_t>(packed.size()), unpacked, 0x2B290DD4, 0);
    body.push_back(static_cast<uint8_t>(name.size()));
    Append(body, Text(name));
    if (crc) {
        Put16(body, *crc);
        body.push_back('M');
    }
    Bytes member{static_cast<uint8_t>(body.size()), 0};
    Append(member, body);
    uint8_t sum = 0;
    for (size_t i = 2; i < member.size(); ++i) sum = static_cast<uint8_t>(sum + member[i]);
    member[1] = sum;
    Append(member, packed);
    return member;
}

// One extended header: type and data; the chain builder adds the next size.
struct Extended {
    uint8_t type;
    Bytes data;
};

// The chain's bytes; each header ends with the size of the next one.
inline Bytes Chain(const std::vector<Extended>& headers) {
    Bytes b;
    for (size_t i = 0; i < headers.size(); ++i) {
        b.push_back(headers[i].type);
        Append(b, headers[i].data);
        Put16(b, i + 1 < headers.size() ? uint32_t(headers[i + 1].data.size() + 3) : 0);
    }
    return b;
}
inline uint32_t FirstSize(const std::vector<Extended>& headers) {
    return headers.empty() ? 0 : uint32_t(headers[0].data.size() + 3);
}

// A level-2 header; `lengthAdjust` makes the stated total length differ
// from the true one.
inline Bytes Level2Header(const std::vector<Extended>& headers, uint32_t packed = 0, uint32_t unixTime = 1000000000,
                          uint8_t os = 'U', int lengthAdjust = 0, const char* method = "-lh5-") {
    Bytes b{0, 0};
    Append(b, CommonFields(method, packed, packed, unixTime, 2));
    Put16(b, 0x1234);  // data CRC
    b.push_back(os);
    Put16(b, FirstSize(headers));
    Append(b, Chain(headers));
    uint32_t length = uint32_t(int(b.size()) + lengthAdjust);
    b[0] = uint8_t(length);
    b[1] = uint8_t(length >> 8);
    return b;
}

// A header followed by its member's data.
inline Bytes HeaderAndData(Bytes header, const std::string& data) {
    Append(header, Text(data));
    return header;
}

// A directory extended header's payload of `length` bytes and its 0xFF.
inline Bytes LongDirectory(size_t length) {
    Bytes b(length, 'd');
    b.push_back(0xFF);
    return b;
}

// The payload of extended header 0x42: 64-bit packed and original sizes.
inline Bytes WideSizes(uint64_t packed, uint64_t unpacked) {
    Bytes b;
    for (uint64_t v : {packed, unpacked})
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// A level-3 header: the word 4, 32-bit sizes, the chain at byte 32, the
// total header size at 24; `totalAdjust` makes the stated total differ
// from the true one.
inline Bytes Level3Header(const std::vector<Extended>& headers, uint32_t packed = 0, uint8_t level = 3,
                          int totalAdjust = 0, const char* method = "-lh5-", uint32_t unixTime = 1000000000) {
    Bytes b{4, 0};
    Append(b, CommonFields(method, packed, packed, unixTime, level));
    Put16(b, 0x1234);  // data CRC
    b.push_back('M');
    Put32(b, 0);  // total header size, set below
    Put32(b, headers.empty() ? 0 : uint32_t(headers[0].data.size() + 5));
    for (size_t i = 0; i < headers.size(); ++i) {
        b.push_back(headers[i].type);
        Append(b, headers[i].data);
        Put32(b, i + 1 < headers.size() ? uint32_t(headers[i + 1].data.size() + 5) : 0);
    }
    uint32_t total = uint32_t(int(b.size()) + totalAdjust);
    for (size_t i = 0; i < 4; ++i) b[24 + i] = uint8_t(total >> (8 * i));
    return b;
}

// A level-1 header carrying `headers`; packed counts the chain, as archivers write it.
inline Bytes Level1Header(const Bytes& name, const std::vector<Extended>& headers, uint32_t dataBytes = 0) {
    Bytes tail;
    Put16(tail, 0x1234);
    tail.push_back('M');
    Put16(tail, FirstSize(headers));
    Bytes chain = Chain(headers);
    Bytes b = BaseHeader(1, name, tail, uint32_t(chain.size()) + dataBytes);
    Append(b, chain);
    return b;
}

// A stored member: a level-0 header with CRC and OS byte, then its data.
inline Bytes StoredMember(const std::string& name, const Bytes& data, uint32_t dosDateTime = 0x2B290DD4) {
    Bytes tail{0x34, 0x12, 'M'};
    Bytes b = BaseHeader(0, Text(name), tail, uint32_t(data.size()), dosDateTime);
    Append(b, data);
    return b;
}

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
