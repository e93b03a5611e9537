// The fuzz harness: a host in miniature over bytes in memory.  It resolves
// the entry points through VwGetRtns and calls nothing else, and every host
// object it hands over checks how the filter uses it.  The bytes, the calls
// of the output routines and the CRC oracle come from the shared test
// fixtures; the checks are the harness's own:
//   - the stream: no use outside the calls that may read, no seek before
//     the start, no read again once a read met the end (until a seek), no
//     read after a cancel, no read into a buffer smaller than its count
//     (under AddressSanitizer), and calls in proportion to the stream;
//   - the sink: never more than the member's stated size, nothing after a
//     failed write, a cancel or the final 100;
//   - progress: 0 to 100, never going back;
//   - the result: 0 or 1, 0 only with exactly the stated size delivered and
//     the CRC the header states, 1 after any cancel or failed write;
//   - the listing: well-formed rows, and the same rows whether it runs
//     straight or stops and resumes on the same or on a fresh instance;
//     the same outcome for a member whatever instance or read sizes.
// Choices (stops, cancels, failing writes, short reads, refused heap
// requests, failing tells, a stray ResumePoint) come from a hash of the
// input, so each input replays exactly.
#include "harness.h"

#include <cstring>
#include <memory>
#include <vector>

#include "format/crc16.h"
#include "instance.h"  // white-box: the parsed header's CRC, to judge "delivered"
#include "lzhfilter.h"
#include "memory_stream.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZHF_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LZHF_FUZZ_ASAN 1
#endif
#ifdef LZHF_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzing {

namespace {

// Output past which an extraction is cancelled at its next progress
// report: a member may legitimately expand a few bytes into gigabytes, and
// the fuzzer must keep its pace.  Every member a real archiver writes into
// an input of this size stays below kMemberOutput, so each is decoded and
// checked in full; kInputOutput, over all extractions of one input, stops
// one that states thousands of such members.
constexpr uint64_t kMemberOutput = uint64_t{8} << 20;
constexpr uint64_t kInputOutput = uint64_t{256} << 20;
// What the harness's AbortProcessing answers, to tell the abort paths apart.
constexpr int16_t kAbortAnswer = 0x2A;

// ------------------------------------------------------------------------
// Choices and findings
// ------------------------------------------------------------------------

class Choices {
public:
    Choices(const uint8_t* data, std::size_t size) {
        uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
        state_ = hash | 1;
    }
    uint32_t Next() {  // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Du) >> 32);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

struct Checker {
    std::string first;
    const char* step = "";

    void Fail(const char* what) {
        if (first.empty()) first = std::string(step) + ": " + what;
    }
};

// ------------------------------------------------------------------------
// The entry table
// ------------------------------------------------------------------------

struct Filter {
    VwStreamOpenFn streamOpen;
    VwStreamSectionFn streamSection;
    VwStreamReadFn streamRead;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn streamClose;
    VwDoSpecialFn doSpecial;
    bool complete;
};

template <typename Function>
Function Slot(void* const* table, int slot, bool* complete) {
    if (table[slot] == nullptr) *complete = false;
    return reinterpret_cast<Function>(table[slot]);
}

Filter LoadFilter() {
    void* table[LZHF_SLOTS_FULL] = {};
    VwGetRtns(table, LZHF_SLOTS_FULL);
    Filter f{};
    f.complete = true;
    f.streamOpen = Slot<VwStreamOpenFn>(table, LZHF_SLOT_STREAM_OPEN, &f.complete);
    f.streamSection = Slot<VwStreamSectionFn>(table, LZHF_SLOT_STREAM_SECTION, &f.complete);
    f.streamRead = Slot<VwStreamReadFn>(table, LZHF_SLOT_STREAM_READ, &f.complete);
    f.getData = Slot<VwGetDataFn>(table, LZHF_SLOT_GET_DATA, &f.complete);
    f.setData = Slot<VwSetDataFn>(table, LZHF_SLOT_SET_DATA, &f.complete);
    f.localUp = Slot<VwLocalUpFn>(table, LZHF_SLOT_LOCAL_UP, &f.complete);
    f.localDown = Slot<VwLocalDownFn>(table, LZHF_SLOT_LOCAL_DOWN, &f.complete);
    f.allocProc = Slot<VwAllocProcFn>(table, LZHF_SLOT_ALLOC_PROC, &f.complete);
    f.freeProc = Slot<VwFreeProcFn>(table, LZHF_SLOT_FREE_PROC, &f.complete);
    f.setUser = Slot<VwSetUserFn>(table, LZHF_SLOT_SET_USER, &f.complete);
    f.setSoRtn = Slot<VwSetSoRtnFn>(table, LZHF_SLOT_SET_SO_RTN, &f.complete);
    f.streamClose = Slot<VwStreamCloseFn>(table, LZHF_SLOT_STREAM_CLOSE, &f.complete);
    f.doSpecial = Slot<VwDoSpecialFn>(table, LZHF_SLOT_DO_SPECIAL, &f.complete);
    return f;
}

const Filter& TheFilter() {
    static const Filter filter = LoadFilter();
    return filter;
}

// ------------------------------------------------------------------------
// The stream
// ------------------------------------------------------------------------

// Checks every call and hands it on to a memory stream over the bytes.
struct Stream {
    HostStream ops{};  // first, so the filter's HostStream* is this object
    testing_support::MemoryStream memory;
    uint32_t size;
    Checker* check;
    Choices* choices;
    uint32_t readLimit = 0;      // most bytes one read delivers; 0: all asked for
    uint32_t tellFailOneIn = 0;  // 0: tells never fail
    bool inCall = false;         // inside an entry call that may use the stream
    bool ended = false;          // a read met the end, and no seek since
    bool frozen = false;         // the extraction was cancelled
    uint64_t calls = 0;          // within the current entry call

    Stream(const uint8_t* bytes, uint32_t count, Checker* c, Choices* random)
        : memory(std::vector<uint8_t>(bytes, bytes + count)), size(count), check(c), choices(random) {
        ops.read = Read;
        ops.seek = Seek;
        ops.tell = Tell;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Marks the start of an entry call that may use the stream.
    void Begin() {
        inCall = true;
        frozen = false;
        calls = 0;
    }
    // The stream work of any call: one header and the data of each member
    // at most, with a seek and a tell per member, and for an extraction a
    // tell per window of `delivered` bytes (the smallest window is 2 KiB):
    // a few packed bytes may legitimately stand for megabytes.
    void End(uint64_t delivered = 0) {
        inCall = false;
        if (calls > 4 * (uint64_t{size} + 64) + delivered / 2048)
            check->Fail("stream calls out of proportion to its size");
    }

    static Stream* From(HostStream* s) { return reinterpret_cast<Stream*>(s); }

    void Use() {
        if (!inCall) check->Fail("stream used by a call that has no business with it");
        ++calls;
    }

    static int32_t Read(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
        Stream* self = From(s);
        self->Use();
        *countRead = 0;
        if (self->frozen) self->check->Fail("read after a cancel");
        if (count == 0) return 0;
        if (buffer == nullptr) {
            self->check->Fail("read into a null buffer");
            return -1;
        }
#ifdef LZHF_FUZZ_ASAN
        if (__asan_region_is_poisoned(buffer, count) != nullptr)
            self->check->Fail("read into a buffer smaller than its count");
#endif
        const uint32_t asked = self->readLimit != 0 && count > self->readLimit ? self->readLimit : count;
        testing_support::MemoryStream::Read(self->memory.stream(), buffer, asked, countRead);
        if (*countRead == 0) {
            if (self->ended) self->check->Fail("read again after a read met the end of the stream");
            self->ended = true;
        }
        return 0;
    }

    // The memory stream refuses a seek before the start, as a file stream
    // does; one before the start from the current position is the filter
    // losing its place.
    static int32_t Seek(HostStream* s, int16_t origin, int32_t offset) {
        Stream* self = From(s);
        self->Use();
        if (origin != 0 && origin != 1) {
            self->check->Fail("seek from an origin other than 0 or 1");
            return -1;
        }
        if (origin == 1 && int64_t{self->memory.position} + offset < 0)
            self->check->Fail("seek before the start of the stream");
        if (testing_support::MemoryStream::Seek(self->memory.stream(), origin, offset) != 0) return -1;
        self->ended = false;
        return 0;
    }

    static int32_t Tell(HostStream* s, uint32_t* position) {
        Stream* self = From(s);
        self->Use();
        if (self->tellFailOneIn != 0 && self->choices->OneIn(self->tellFailOneIn)) return -1;
        return testing_support::MemoryStream::Tell(self->memory.stream(), position);
    }
};

// ------------------------------------------------------------------------
// The output routines
// ------------------------------------------------------------------------

// One output routine call of a row, as the harness keeps it: the routine's
// id and its argument.
using Token = uint64_t;
constexpr Token MakeToken(int id, uint32_t arg) { return uint64_t(uint32_t(id)) << 32 | arg; }
constexpr int TokenId(Token t) { return static_cast<int>(t >> 32); }
using Row = std::vector<Token>;

// What one instance's listing calls produced.
struct Listing {
    std::vector<Row> rows;
    int sectionEnds = 0;
    int aborts = 0;
};

// The listing's routines: the shared recorder, which answers
// AbortProcessing with kAbortAnswer and stops at rows chosen at random.
// After each entry call the calls it recorded are checked and taken apart
// into rows of tokens (small, so that rows compare and copy fast).
struct Routines {
    Checker* check;
    Choices* choices;
    void* instance = nullptr;
    testing_support::RecordingRoutines recorder;
    Listing out;
    Row row;                                           // cells since the last boundary
    uint32_t stopOneIn = 0;                            // 0: never stop the listing at a row
    bool stopped = false;                              // the last call stopped at a row
    uint8_t pointAtStop[LZHF_RESUME_POINT_SIZE] = {};  // saved inside the boundary
    int abortsInCall = 0;

    Routines(Checker* c, Choices* random) : check(c), choices(random) {}
    Routines(const Routines&) = delete;
    Routines& operator=(const Routines&) = delete;

    void BindTo(void* handle) {
        const Filter& f = TheFilter();
        instance = handle;
        recorder.abortAnswer = kAbortAnswer;
        recorder.answerRecord = [this]() { return AnswerRecord(); };
        recorder.BindTo(handle, f.setUser, f.setSoRtn);
    }

    int16_t AnswerRecord() {
        if (stopOneIn == 0 || !choices->OneIn(stopOneIn)) return 0;
        // The point is up to date before the boundary: a host may save it here.
        TheFilter().getData(pointAtStop, instance);
        stopped = true;
        return 1;
    }

    // Starts the record of one entry call.
    void Begin() {
        recorder.calls.clear();
        abortsInCall = 0;
    }

    // Checks the calls of one entry call and adds its rows to `out`.  The
    // calls the listing does not make (the section's declarations) pass.
    void End() {
        if (recorder.userValuesWrong) check->Fail("output routine called with the wrong user values");
        for (const testing_support::RoutineCall& call : recorder.calls) {
            switch (call.id) {
                case LZHF_ROUTINE_EMIT_CHARACTER:
                case LZHF_ROUTINE_EMIT_SPECIAL:
                case LZHF_ROUTINE_EMIT_CELL_VALUE: row.push_back(MakeToken(call.id, call.args[0])); break;
                case LZHF_ROUTINE_OPEN_TEXT_CELL: row.push_back(MakeToken(call.id, 0)); break;
                case LZHF_ROUTINE_EMIT_BOUNDARY: OnBoundary(call.args[0], call.args[1]); break;
                case LZHF_ROUTINE_ABORT_PROCESSING:
                    if (call.args[0] != 0) check->Fail("AbortProcessing with a nonzero argument");
                    ++abortsInCall;
                    break;
                default: break;
            }
        }
        recorder.calls.clear();
    }

    void OnBoundary(uint32_t kind, uint32_t zero) {
        if (zero != 0) check->Fail("boundary with a nonzero second argument");
        if (kind == LZHF_BOUNDARY_SECTION_END) {
            if (!row.empty()) check->Fail("cells left before the section end");
            ++out.sectionEnds;
            row.clear();
            return;
        }
        if (kind != LZHF_BOUNDARY_RECORD) {
            check->Fail("boundary of an unknown kind");
            return;
        }
        CheckRow();
        out.rows.push_back(std::move(row));
        row.clear();
    }

    // A row: the name cell (absent for a name over 256 bytes), the size and
    // date values, the type cell.
    void CheckRow() const {
        std::size_t i = 0;
        auto textCell = [&]() {
            if (i >= row.size() || TokenId(row[i]) != LZHF_ROUTINE_OPEN_TEXT_CELL) return false;
            std::size_t codes = 0;
            for (++i; i < row.size() && TokenId(row[i]) == LZHF_ROUTINE_EMIT_CHARACTER; ++i) ++codes;
            if (codes > 256) check->Fail("text cell of more than 256 codes");
            if (i >= row.size() || row[i] != MakeToken(LZHF_ROUTINE_EMIT_SPECIAL, LZHF_SPECIAL_END_TEXT_CELL))
                check->Fail("text cell not ended by 13");
            ++i;
            return true;
        };
        auto value = [&]() {
            if (i >= row.size() || TokenId(row[i]) != LZHF_ROUTINE_EMIT_CELL_VALUE)
                check->Fail("row lacks a value cell");
            ++i;
        };
        textCell();
        value();
        value();
        if (!textCell()) check->Fail("row lacks its type cell");
        if (i != row.size()) check->Fail("row has cells after its type cell");
    }
};

// ------------------------------------------------------------------------
// Instances and their calls
// ------------------------------------------------------------------------

struct Instance {
    Checker* check;
    void* handle = nullptr;
    Routines routines;
    bool opened = false;

    Instance(Checker* c, Choices* random) : check(c), routines(c, random) {
        const Filter& f = TheFilter();
        handle = f.allocProc();
        if (handle == nullptr) return;
        void* out = nullptr;
        f.localUp(this, &out, handle);
        if (out != this) check->Fail("VwLocalUp did not hand back its value");
        routines.BindTo(handle);
    }
    ~Instance() {
        if (handle == nullptr) return;
        const Filter& f = TheFilter();
        if (opened) f.streamClose(nullptr, handle);
        void* out = nullptr;
        f.localDown(this, &out);
        if (out != this) check->Fail("VwLocalDown did not hand back its value");
        f.freeProc(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    int16_t Open(Stream& stream, uint16_t fileType) {
        OpenRecord record{};
        record.openValue = 0x5EED0000u | fileType;
        stream.memory.position = 0;
        stream.ended = false;
        stream.Begin();
        const int16_t answer = TheFilter().streamOpen(&stream.ops, fileType, "", &record, handle);
        stream.End();
        opened = true;
        if (answer != LZHF_OPEN_OK && answer != LZHF_OPEN_NO_ARCHIVE && answer != LZHF_OPEN_NO_MEMORY)
            check->Fail("open answered other than 0, -2 or -6");
        if (answer != LZHF_OPEN_OK) return answer;
        const char* name = fileType == LZHF_FILETYPE_PLAIN ? "LZH Compress" : "Self-Extracting LZH";
        if (record.recordValue != 5 || std::strncmp(record.fileTypeName, name, sizeof record.fileTypeName) != 0)
            check->Fail("open record not filled in");
        return answer;
    }

    // The section touches no stream.
    void Section() {
        if (TheFilter().streamSection(nullptr, handle) != 0) check->Fail("section answered nonzero");
    }

    int16_t List(Stream& stream) {
        routines.stopped = false;
        routines.Begin();
        stream.Begin();
        const int16_t answer = TheFilter().streamRead(&stream.ops, handle);
        stream.End();
        routines.End();
        // Only a row whose offset the table could not take goes without
        // its boundary, and the listing then fails.
        if (!routines.row.empty()) {
            if (answer != 1) check->Fail("listing left cells without a boundary");
            routines.CheckRow();
        }
        routines.row.clear();
        if (answer == 0 && routines.abortsInCall != 0) check->Fail("listing aborted yet answered 0");
        if (answer == 1 && routines.abortsInCall != 1) check->Fail("listing answered 1 without one abort");
        if (answer != 0 && answer != 1) check->Fail("listing answered other than 0 or 1");
        routines.out.aborts += routines.abortsInCall;
        return answer;
    }
};

// What one extraction gave: the result and the bytes' count and CRC.
struct Outcome {
    uint16_t result = 0;
    uint64_t received = 0;
    uint16_t crc = 0;
    bool plain = false;  // no cancel and no failing write: comparable
    // How much of a damaged member reaches the sink before the damage shows
    // may depend on how the reads fall; a delivered member is exact.
    bool operator==(const Outcome& o) const {
        return result == o.result && (result != 0 || (received == o.received && crc == o.crc));
    }
};

// How the host treats one extraction.
struct Plan {
    uint32_t cancelAtReport = 0;  // cancel at this progress report (1-based); 0: never
    uint32_t failAtWrite = 0;     // write number that takes half; 0: none
    bool cancelAt100 = false;     // answer the final 100 with a cancel (ignored)
};

struct Extraction {
    ExtractSink ops{};  // first, so the filter's ExtractSink* is this object
    Checker* check;
    Stream* stream;
    Plan plan;
    uint64_t stated;
    uint64_t* outputLeft;
    uint64_t received = 0;
    uint16_t crc = 0;
    uint32_t writes = 0;
    uint32_t reports = 0;
    uint32_t lastPercent = 0;
    bool active = true;
    bool failedWrite = false;
    bool cancelled = false;
    bool reported100 = false;

    Extraction(Checker* c, Stream* s, Plan p, uint64_t size, uint64_t* budget)
        : check(c), stream(s), plan(p), stated(size), outputLeft(budget) {
        ops.write = Write;
    }

    static int32_t Write(ExtractSink* sink, const void* buffer, uint32_t count, uint32_t* countWritten) {
        auto* self = reinterpret_cast<Extraction*>(sink);
        Checker* check = self->check;
        *countWritten = 0;
        if (!self->active) check->Fail("write outside its extraction");
        if (self->failedWrite) check->Fail("write after a failed write");
        if (self->cancelled) check->Fail("write after a cancel");
        if (self->reported100) check->Fail("write after progress 100");
        if (count != 0 && buffer == nullptr) {
            check->Fail("write from a null buffer");
            return -1;
        }
        // Every byte is read, so a count past the filter's buffer shows.
        self->crc = lzhf::format::UpdateCrc16(self->crc, static_cast<const uint8_t*>(buffer), count);
        self->received += count;
        *self->outputLeft -= count < *self->outputLeft ? count : *self->outputLeft;
        if (self->received > self->stated) check->Fail("more bytes than the member states");
        ++self->writes;
        if (self->writes == self->plan.failAtWrite) {
            self->failedWrite = true;
            *countWritten = count / 2;
            return -1;
        }
        *countWritten = count;
        return 0;
    }

    static int16_t Progress(void* user, uint32_t percent) {
        auto* self = static_cast<Extraction*>(user);
        Checker* check = self->check;
        if (!self->active) check->Fail("progress outside its extraction");
        if (percent > 100) check->Fail("progress above 100");
        if (percent < self->lastPercent) check->Fail("progress went back");
        if (self->cancelled && percent != 100) check->Fail("progress other than the final 100 after a cancel");
        self->lastPercent = percent;
        ++self->reports;
        if (percent == 100) {
            self->reported100 = true;
            return self->plan.cancelAt100 ? 1 : 0;
        }
        if (self->reports == self->plan.cancelAtReport || self->received > kMemberOutput || *self->outputLeft == 0) {
            self->cancelled = true;
            self->stream->frozen = true;
            return 1;
        }
        return 0;
    }
};

// Extracts member `index`, stated to hold `stated` bytes, and checks every
// promise of the extraction.  `listed` says the index is below the rows the
// instance has listed, so the request must not be refused.
Outcome Extract(Instance& instance, Stream& stream, uint32_t index, uint64_t stated, Plan plan, bool listed,
                uint64_t* outputLeft) {
    Checker* check = instance.check;
    Extraction x(check, &stream, plan, stated, outputLeft);
    ExtractRequest request{};
    std::memset(request.hostFields, 0xA5, sizeof request.hostFields);
    request.sink = &x.ops;
    request.memberIndex = index;
    uint16_t result = 0xBEEF;
    int reserved = 0;

    instance.routines.Begin();
    stream.Begin();
    const int16_t answer =
        TheFilter().doSpecial(&stream.ops, &request, Extraction::Progress, &x, &result, &reserved, instance.handle);
    stream.End(x.received);
    instance.routines.End();
    stream.frozen = false;
    x.active = false;

    Outcome outcome;
    outcome.received = x.received;
    outcome.crc = x.crc;
    outcome.result = result;
    outcome.plain = !x.cancelled && !x.failedWrite;
    if (instance.routines.abortsInCall != 0) {
        // Refused: AbortProcessing's answer, a result word of 0, nothing done.
        if (listed) check->Fail("a listed member's request refused");
        if (answer != kAbortAnswer) check->Fail("refused request did not answer what AbortProcessing answered");
        if (result != 0) check->Fail("refused request left a result word other than 0");
        if (x.writes != 0 || x.reports != 0) check->Fail("refused request wrote or reported progress");
        outcome.result = 1;
        return outcome;
    }
    if (answer != static_cast<int16_t>(result)) check->Fail("answer differs from the result word");
    if (result != 0 && result != 1) {
        check->Fail("result word other than 0 or 1");
        return outcome;
    }
    if ((x.cancelled || x.failedWrite) && result == 0) check->Fail("delivered after a cancel or a failed write");
    if (x.writes > x.received + 2) check->Fail("more writes than bytes written");
    if (x.reports > stream.calls + x.writes + 2) check->Fail("more progress reports than work done");
    if (result == 0) {
        if (x.received != stated) check->Fail("delivered a byte count unlike the stated size");
        const auto* in = static_cast<const lzhf::FilterInstance*>(instance.handle);
        if (in->header.hasDataCrc != 0 && in->header.dataCrc != x.crc)
            check->Fail("delivered with a CRC unlike its header's");
        if (!x.reported100) check->Fail("delivered without the final progress 100");
    }
    return outcome;
}

uint32_t RowSize(const Row& row) {
    for (Token t : row)
        if (TokenId(t) == LZHF_ROUTINE_EMIT_CELL_VALUE) return static_cast<uint32_t>(t);
    return 0;
}

// ------------------------------------------------------------------------
// The runs
// ------------------------------------------------------------------------

struct Run {
    const uint8_t* data;
    uint32_t size;
    uint16_t fileType;
    Choices* choices;
    Checker* check;
    uint64_t* outputLeft;
};

Plan RandomPlan(Choices& choices) {
    Plan plan;
    if (choices.OneIn(4)) plan.cancelAtReport = 1 + choices.Below(3);
    if (choices.OneIn(8)) plan.failAtWrite = 1 + choices.Below(3);
    return plan;
}

// Some hosts deliver fewer bytes than asked; the filter asks again, so
// what it makes of the bytes must not change.
uint32_t RandomReadLimit(Choices& choices) { return choices.OneIn(3) ? 1 + choices.Below(9) : 0; }

// The reference: a straight listing, then every listed member extracted
// with the host's random cancels and failing writes, then the two refused
// requests.
struct Reference {
    int16_t answer = 0;
    Listing listing;
    std::vector<Outcome> outcomes;
};

bool ListAndExtract(const Run& run, Reference* reference) {
    Checker& check = *run.check;
    Choices& choices = *run.choices;
    Stream stream(run.data, run.size, run.check, run.choices);
    stream.readLimit = RandomReadLimit(choices);
    check.step = "open";
    Instance a(run.check, run.choices);
    if (a.handle == nullptr) {
        check.Fail("no instance from a heap that refuses nothing");
        return false;
    }
    const int16_t opened = a.Open(stream, run.fileType);
    if (opened == LZHF_OPEN_NO_MEMORY) check.Fail("open ran out of memory on a heap that refuses nothing");
    if (opened != LZHF_OPEN_OK) return false;
    a.Section();

    check.step = "listing";
    reference->answer = a.List(stream);
    if (a.routines.out.sectionEnds + a.routines.out.aborts != 1) check.Fail("listing ended without one end or abort");
    reference->listing = a.routines.out;
    const auto& rows = reference->listing.rows;

    check.step = "extraction";
    for (uint32_t i = 0; i < rows.size(); ++i)
        reference->outcomes.push_back(
            Extract(a, stream, i, RowSize(rows[i]), RandomPlan(choices), true, run.outputLeft));

    check.step = "refused request";
    Extract(a, stream, static_cast<uint32_t>(rows.size()), 0, Plan{}, false, run.outputLeft);
    uint16_t result = 0xBEEF;
    a.routines.Begin();
    stream.Begin();
    const int16_t answer =
        TheFilter().doSpecial(&stream.ops, nullptr, Extraction::Progress, nullptr, &result, nullptr, a.handle);
    stream.End();
    a.routines.End();
    if (a.routines.abortsInCall != 1 || answer != kAbortAnswer || result != 0xBEEF)
        check.Fail("a null request not refused through AbortProcessing");
    return true;
}

// The same listing stopped at random rows; at each stop the host goes on
// on the same instance, extracts a member in between, moves to a fresh
// instance with the saved ResumePoint, or lists again from an earlier one.
// The rows must be the reference's, and so must every member's outcome.
void ListWithStops(const Run& run, const Reference& reference) {
    Checker& check = *run.check;
    Choices& choices = *run.choices;
    const auto& rows = reference.listing.rows;
    Stream stream(run.data, run.size, run.check, run.choices);
    stream.readLimit = RandomReadLimit(choices);
    check.step = "listing with stops";

    auto fresh = [&]() {
        auto instance = std::make_unique<Instance>(run.check, run.choices);
        if (instance->handle == nullptr || instance->Open(stream, run.fileType) != LZHF_OPEN_OK) {
            check.Fail("a second open of the same bytes failed");
            return std::unique_ptr<Instance>();
        }
        instance->Section();
        instance->routines.stopOneIn = 1 + choices.Below(4);
        return instance;
    };
    std::unique_ptr<Instance> b = fresh();
    if (b == nullptr) return;

    std::vector<Row> collected;
    uint32_t knownFrom = 0;  // rows before this are unknown to the instance
    uint8_t earlier[LZHF_RESUME_POINT_SIZE] = {};
    std::size_t earlierRows = 0;
    bool haveEarlier = false;
    bool restoredEarlier = false;
    int16_t answer = 0;
    int lastEnds = 0;
    for (std::size_t calls = 0;; ++calls) {
        b->routines.out = Listing{};
        answer = b->List(stream);
        for (auto& row : b->routines.out.rows) collected.push_back(std::move(row));
        lastEnds = b->routines.out.sectionEnds + b->routines.out.aborts;
        if (!b->routines.stopped) break;
        if (calls > 2 * rows.size() + 1) {
            check.Fail("listing stopped more often than it has rows");
            return;
        }
        if (answer != 0) check.Fail("a stop at a row did not answer 0");
        uint8_t point[LZHF_RESUME_POINT_SIZE];
        TheFilter().getData(point, b->handle);
        if (std::memcmp(point, b->routines.pointAtStop, sizeof point) != 0)
            check.Fail("the ResumePoint changed between the boundary and the return");
        if (!haveEarlier) {
            std::memcpy(earlier, point, sizeof point);
            earlierRows = collected.size();
            haveEarlier = true;
        }
        switch (choices.Below(4)) {
            case 0: break;
            case 1: {
                if (collected.empty() || collected.size() > rows.size()) break;
                const uint32_t i = choices.Below(static_cast<uint32_t>(collected.size()));
                if (i < knownFrom) break;
                Outcome o = Extract(*b, stream, i, RowSize(rows[i]), Plan{}, true, run.outputLeft);
                if (o.plain && reference.outcomes[i].plain && !(o == reference.outcomes[i]))
                    check.Fail("a member extracted between listing calls differs from the reference");
                break;
            }
            case 2:
                b = fresh();
                if (b == nullptr) return;
                TheFilter().setData(point, b->handle);
                knownFrom = static_cast<uint32_t>(collected.size());
                break;
            default:
                if (restoredEarlier) break;
                restoredEarlier = true;
                TheFilter().setData(earlier, b->handle);
                collected.resize(earlierRows);
                if (earlierRows < knownFrom) knownFrom = static_cast<uint32_t>(earlierRows);
                break;
        }
    }
    if (collected != rows) check.Fail("rows with stops differ from the straight listing");
    if (answer != reference.answer || lastEnds != 1) check.Fail("listing with stops ended unlike the straight one");

    check.step = "extraction after stops";
    for (uint32_t i = 0; i < rows.size() && i < collected.size(); ++i) {
        if (i >= knownFrom && !choices.OneIn(2)) continue;
        // A row before knownFrom has no known header here: refused, or not delivered.
        const bool known = i >= knownFrom;
        Outcome o = Extract(*b, stream, i, known ? RowSize(rows[i]) : 0, Plan{}, known, run.outputLeft);
        if (!known) {
            if (o.result != 1 || o.received != 0) check.Fail("a member the instance never listed was extracted");
        } else if (o.plain && reference.outcomes[i].plain && !(o == reference.outcomes[i])) {
            check.Fail("a member's outcome differs between instances or read sizes");
        }
    }
}

// A host gone astray: failing tells, a heap that refuses a
// request, a ResumePoint from elsewhere, cancels at 100.  Only safety is
// checked.
void ListAstray(const Run& run) {
    Checker& check = *run.check;
    Choices& choices = *run.choices;
    Stream stream(run.data, run.size, run.check, run.choices);
    stream.readLimit = RandomReadLimit(choices);
    if (choices.OneIn(2)) stream.tellFailOneIn = 1 + choices.Below(4);
    check.step = "astray";
    RefuseHeapRequest(choices.Below(20));
    {
        Instance c(run.check, run.choices);
        if (c.handle == nullptr) {
            StopRefusingHeap();
            return;
        }
        if (c.Open(stream, run.fileType) == LZHF_OPEN_OK) {
            c.Section();
            uint32_t firstIndex = 0;
            if (choices.OneIn(2)) {
                lzhf::ResumePoint point{};
                point.resumeOffset = choices.Below(run.size + 32);
                point.entryIndex = static_cast<uint16_t>(choices.OneIn(4) ? choices.Next() : choices.Below(80));
                point.blockSymbolsLeft = static_cast<uint16_t>(choices.Next());
                TheFilter().setData(&point, c.handle);
                firstIndex = point.entryIndex;
            }
            c.routines.stopOneIn = 1 + choices.Below(8);
            for (uint32_t calls = 0; calls <= run.size; ++calls) {
                c.List(stream);
                if (!c.routines.stopped) break;
            }
            const auto& rows = c.routines.out.rows;
            const uint64_t end = uint64_t{firstIndex} + rows.size();
            for (uint64_t i = end > 64 ? end - 64 : 0; i < end; ++i) {
                const uint32_t index = static_cast<uint32_t>(i);
                const uint32_t stated = index >= firstIndex ? RowSize(rows[index - firstIndex]) : 0;
                Plan plan = RandomPlan(choices);
                plan.cancelAt100 = choices.OneIn(2);
                Extract(c, stream, index, stated, plan, false, run.outputLeft);
            }
        }
    }
    StopRefusingHeap();
}

// Most inputs read the same either way (a header at 0 is where the scan
// looks first), so the second file type gets the reference run alone.
void ExerciseFileType(const Run& run, bool full) {
    Reference reference;
    if (!ListAndExtract(run, &reference) || !full) return;
    ListWithStops(run, reference);
    if (run.choices->OneIn(4)) ListAstray(run);
}

}  // namespace

std::string ExerciseArchive(const uint8_t* data, std::size_t size) {
    Checker check;
    if (!TheFilter().complete) return "entry table: a slot the host needs is empty";
    if (size > 0xFFFFFFFFu) return {};
    Choices choices(data, size);
    uint64_t outputLeft = kInputOutput;
    const bool plainInFull = choices.OneIn(2);
    for (uint16_t fileType : {uint16_t{LZHF_FILETYPE_PLAIN}, uint16_t{LZHF_FILETYPE_SELF_EXTRACTING}}) {
        Run run{data, static_cast<uint32_t>(size), fileType, &choices, &check, &outputLeft};
        ExerciseFileType(run, plainInFull == (fileType == LZHF_FILETYPE_PLAIN));
        if (!check.first.empty())
            return std::string(fileType == LZHF_FILETYPE_PLAIN ? "plain: " : "self-extracting: ") + check.first;
    }
    return {};
}

}  // namespace fuzzing
