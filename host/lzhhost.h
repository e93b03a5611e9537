// lzhhost: a stand-in for the host engine that loads the LZH filter.
//
// It reaches the filter the way any third-party host does: dlopen the
// shared library, ask VwGetRtns for the entry table, and call nothing but
// the addresses in that table.  No filter symbol is linked into programs
// that use this library.
//
// Pieces, from the bottom up:
//   Library         the loaded .so and its resolved entry table.
//   StreamBase      a HostStream the filter can read; MemoryStream over a
//                   byte buffer, FileStream over a file.
//   SinkBase        an ExtractSink the filter writes member bytes to;
//                   MemorySink, FdSink, NullSink.
//   OutputRoutines  the 14 output routines the filter calls, dispatched to
//                   virtual handlers; RowBuilder assembles listing rows.
//
// Nothing here records the calls it serves.  Tests that need a record, or a
// stream or sink that misbehaves on purpose, wrap these objects in the
// decorators of the test support code.
//   Archive         one filter instance bound to one stream and one set of
//                   routines, with List() and Extract().
//
// Everything the filter calls back (stream, sink, routine and progress
// trampolines) is noexcept and swallows exceptions thrown by handlers: a
// failure there is reported to the filter as an error answer, never thrown
// across it.  Errors of the host itself (a library that does not load, an
// instance the filter cannot allocate) throw std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lzhfilter.h"

namespace lzhhost {

// ---------------------------------------------------------------------------
// The loaded library.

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

// ---------------------------------------------------------------------------
// Streams.  Pass stream() to the filter.  Positions are 32-bit, as the
// interface has them; a position that does not fit makes tell fail.  The
// streams keep no record of the calls they serve: their memory is fixed
// whatever the filter asks.

class StreamBase {
public:
    StreamBase(const StreamBase&) = delete;
    StreamBase& operator=(const StreamBase&) = delete;
    virtual ~StreamBase() = default;

    HostStream* stream() { return &binding_.ops; }

    // The current position (relative to the stream's start).
    virtual int64_t position() const = 0;
    // The three operations the filter calls.  Read copies up to `count`
    // bytes from the position on and answers how many it copied (0 at the
    // end); Seek answers 0, or -1 for an origin it does not know or a target
    // outside 0..0xFFFFFFFF, leaving the position; Tell answers 0 with the
    // position, or -1.
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    virtual int32_t Seek(int16_t origin, int32_t offset) = 0;
    virtual int32_t Tell(uint32_t* position) = 0;

protected:
    StreamBase();

    // What the plain streams share: a seek of `position`, and the answer of
    // tell at `position`.
    static int32_t SeekFrom(int64_t& position, int16_t origin, int32_t offset);
    static int32_t TellAt(int64_t position, uint32_t* out);

private:
    struct Binding {
        HostStream ops;
        StreamBase* self;
    };
    static int32_t ReadTrampoline(HostStream* stream, void* buffer, uint32_t count, uint32_t* countRead) noexcept;
    static int32_t SeekTrampoline(HostStream* stream, int16_t origin, int32_t offset) noexcept;
    static int32_t TellTrampoline(HostStream* stream, uint32_t* position) noexcept;
    static StreamBase* From(HostStream* stream);

    Binding binding_;
};

// A stream over bytes held in memory.
class MemoryStream : public StreamBase {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    int64_t position() const override { return position_; }
    uint32_t Read(void* buffer, uint32_t count) override;
    int32_t Seek(int16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t* position) override;

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

// A stream over a file.  With a base offset P, position 0 of the stream is
// byte P of the file.  Small reads are served from a buffer of kBufferSize
// bytes that one system call fills; a read at least that large goes
// straight to the file.  Throws std::runtime_error when the file cannot be
// opened.
class FileStream : public StreamBase {
public:
    static constexpr uint32_t kBufferSize = 64 * 1024;

    explicit FileStream(const std::string& path, int64_t baseOffset = 0);
    ~FileStream() override;

    int64_t position() const override { return position_; }
    uint32_t Read(void* buffer, uint32_t count) override;
    int32_t Seek(int16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t* position) override;

private:
    // Reads up to `count` bytes at stream position `at` from the file.
    uint32_t ReadFromFile(int64_t at, uint8_t* buffer, uint32_t count);

    int fd_ = -1;
    int64_t base_ = 0;
    int64_t size_ = 0;  // bytes from the base to the end of the file
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferAt_ = 0;   // stream position of buffer_[0]
    uint32_t buffered_ = 0;  // valid bytes in buffer_
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::vector<uint8_t> ReadFile(const std::string& path);

// ---------------------------------------------------------------------------
// Sinks.  Pass sink() to the filter (it goes into ExtractRequest::sink).
// Every write goes straight to the sink's destination.

class SinkBase {
public:
    SinkBase(const SinkBase&) = delete;
    SinkBase& operator=(const SinkBase&) = delete;
    virtual ~SinkBase() = default;

    ExtractSink* sink() { return &binding_.ops; }

    // Bytes accepted so far.
    uint64_t bytesAccepted() const { return accepted_; }

    // What the filter's write reaches: hands `count` bytes to Take (an empty
    // write takes nothing and succeeds) and counts what it took.
    virtual std::optional<uint32_t> Write(const uint8_t* bytes, uint32_t count);

protected:
    SinkBase();
    // Takes up to `count` bytes (count > 0); answers how many were taken, or
    // nothing when the write failed outright.
    virtual std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) = 0;

private:
    struct Binding {
        ExtractSink ops;
        SinkBase* self;
    };
    static int32_t WriteTrampoline(ExtractSink* sink, const void* buffer, uint32_t count,
                                   uint32_t* countWritten) noexcept;

    Binding binding_;
    uint64_t accepted_ = 0;
};

// Keeps the bytes in memory.
class MemorySink : public SinkBase {
public:
    MemorySink();
    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override;

private:
    std::vector<uint8_t> bytes_;
};

// Writes to a file descriptor the caller owns.
class FdSink : public SinkBase {
public:
    explicit FdSink(int fd);

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override;

private:
    int fd_;
};

// Discards the bytes; bytesAccepted() counts them.
class NullSink : public SinkBase {
public:
    NullSink();

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override;
};

// ---------------------------------------------------------------------------
// Output routines.

// The ids the filter calls, in the order of LZHF_ROUTINE_* (14 ids).
extern const int16_t kRoutineIds[14];

// Dispatches the filter's output routine calls to virtual handlers.  The
// filter gets userValue1() and userValue2() through VwSetUser and hands
// them back to every routine, which calls the handler of the object that
// userValue1 names, with no check: the object must outlive its instance.
//
// The base keeps the state List() and Extract() rely on: record boundaries
// heard, whether the section end was heard, AbortProcessing calls, and the
// answers given to EmitBoundary and AbortProcessing.
class OutputRoutines {
public:
    OutputRoutines() = default;
    OutputRoutines(const OutputRoutines&) = delete;
    OutputRoutines& operator=(const OutputRoutines&) = delete;
    virtual ~OutputRoutines() = default;

    // The address to give VwSetSoRtn for `id`; null for ids the filter never
    // calls.
    static void* RoutineAddress(int16_t id);
    void* userValue1() { return this; }
    void* userValue2() { return nullptr; }

    // Answer to AbortProcessing (VwDoSpecial returns it on its abort paths).
    int16_t abortAnswer = 0;
    // Asked at every record boundary with the number of record boundaries
    // heard so far (this one included); true answers nonzero, which stops
    // the listing after that row.  Unset: every boundary answers 0.
    std::function<bool(size_t recordsSoFar)> stopAtRecord;

    size_t recordBoundaries() const { return recordBoundaries_; }
    bool sectionEnded() const { return sectionEnded_; }    // since the last reset
    bool stopRequested() const { return stopRequested_; }  // since the last reset
    size_t aborts() const { return aborts_; }
    // Forgets the boundaries and aborts heard.
    void ResetCounters();

protected:
    virtual void OnEmitCharacter(uint16_t) {}
    virtual void OnEmitSpecial(uint16_t) {}
    virtual void OnEmitBoundary(uint16_t, int32_t) {}
    // `value` is null when the filter passed a null address.
    virtual void OnEmitCellValue(const uint32_t*) {}
    virtual void OnOpenFieldList() {}
    virtual void OnCloseFieldList() {}
    virtual void OnDeclareSectionKind(int32_t, int32_t, int32_t) {}
    // `name` is null when the filter passed a null text.
    virtual void OnDeclareSectionName(const char*) {}
    virtual void OnAbortProcessing(int32_t) {}
    virtual void OnDeclareOpenValue(uint32_t) {}
    virtual void OnDeclareAttribute(int32_t, int32_t, int32_t, int32_t) {}
    virtual void OnDeclareField(int32_t, int32_t, int32_t) {}
    virtual void OnDeclareFieldFormat(uint32_t, uint32_t, uint32_t) {}
    virtual void OnOpenTextCell() {}

private:
    friend struct RoutineTrampolines;
    friend class Archive;
    int16_t BoundaryAnswer(uint16_t kind);
    void ClearListingFlags();

    size_t recordBoundaries_ = 0;
    bool sectionEnded_ = false;
    bool stopRequested_ = false;
    size_t aborts_ = 0;
};

// One row of the listing.
struct Row {
    std::vector<uint16_t> name;  // character codes of the stored name
    uint32_t size = 0;
    uint32_t dosDateTime = 0;  // DOS date << 16 | DOS time
    std::string type;          // "MSDOS", "UNIX", "Unknown"
};

// Assembles rows from the cells of the listing: text, value, value, text,
// then a record boundary.  A row whose cells came in another shape is
// counted in malformedRows() and not kept.
class RowBuilder : public OutputRoutines {
public:
    const std::vector<Row>& rows() const { return rows_; }
    // For a host that acts on each row as it comes: swaps the first row
    // kept with `row` and forgets it; `row`'s old buffers serve the next
    // row built, so a row at a time costs no allocation.  False when no
    // row is kept.
    bool TakeFirstRow(Row& row);
    size_t malformedRows() const { return malformed_; }
    const std::string& sectionName() const { return sectionName_; }
    std::optional<uint32_t> openValue() const { return openValue_; }

protected:
    void OnEmitCharacter(uint16_t code) override;
    void OnEmitSpecial(uint16_t code) override;
    void OnEmitBoundary(uint16_t kind, int32_t zero) override;
    void OnEmitCellValue(const uint32_t* value) override;
    void OnDeclareSectionName(const char* name) override;
    void OnDeclareOpenValue(uint32_t value) override;
    void OnOpenTextCell() override;

private:
    struct Cell {
        bool isText;
        std::vector<uint16_t> codes;
        uint32_t value;
        bool closed;
    };
    static constexpr size_t kCellsPerRow = 4;
    // The current row's cells; they keep their buffers from row to row.
    Cell cells_[kCellsPerRow];
    size_t cellCount_ = 0;
    bool broken_ = false;  // a cell call came out of place in the current row, or one too many
    // Starts the next cell of the row; null (and the row broken) past the last.
    Cell* NextCell();
    std::vector<Row> rows_;
    Row spare_;  // the buffers of the row last taken
    size_t malformed_ = 0;
    std::string sectionName_;
    std::optional<uint32_t> openValue_;
};

// ---------------------------------------------------------------------------
// Texts.

// The stored bytes behind character codes: a code up to 0xFF is one byte,
// a larger code two bytes, high byte first.
std::string StoredBytes(const std::vector<uint16_t>& codes);
// The same into `bytes`, whose buffer it reuses.
void AssignStoredBytes(std::string& bytes, const std::vector<uint16_t>& codes);

// A date and time as "YYYY-MM-DD hh:mm:ss" with `separator` between the
// two, appended to `text`: the year in four digits at least (one before
// year 0 as '-' and three), month, day, hours, minutes and seconds in two.
void AppendDateTime(std::string& text, int64_t year, const uint32_t (&monthToSecond)[5], char separator);

// A DOS date/time value as "YYYY-MM-DD hh:mm:ss" (fields as stored, not
// checked for range).
std::string FormatDosDateTime(uint32_t dosDateTime);
// The same appended to `text`.
void AppendDosDateTime(std::string& text, uint32_t dosDateTime);

// Writes `value` in decimal at `at`, zero-filled to at least `digits`
// digits, and answers the end of what it wrote: at most max(20, digits)
// characters.
char* WriteDecimal(char* at, uint64_t value, size_t digits = 1);

// ---------------------------------------------------------------------------
// One archive on one filter instance.

struct OpenOptions {
    uint16_t fileType = LZHF_FILETYPE_PLAIN;
    uint32_t openValue = 0;  // bytes 4..7 of the open record
    const char* text = "";   // the text argument of VwStreamOpen
};

struct ListResult {
    int16_t answer = 0;    // of the last VwStreamRead
    size_t reads = 0;      // VwStreamRead calls made
    bool ended = false;    // the section end was heard
    bool stopped = false;  // stopAtRecord asked to stop
};

using ProgressFunction = std::function<bool(uint32_t percent)>;  // true cancels

struct ExtractResult {
    uint16_t resultWord = 0xFFFF;  // 0xFFFF: left as the host set it
    int16_t answer = 0;            // VwDoSpecial's return
    uint64_t progressReports = 0;  // progress calls heard
    uint32_t lastPercent = 0;      // the percent of the last of them
};

class Archive {
public:
    // VwAllocProc, VwLocalUp, VwSetSoRtn for every routine the filter calls,
    // VwSetUser, VwStreamOpen.  Throws std::runtime_error when VwAllocProc
    // answers null; a refused open is kept in openAnswer().
    Archive(const Library& library, StreamBase& stream, OutputRoutines& routines, OpenOptions options = {});
    // VwStreamClose, VwLocalDown, VwFreeProc.
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    int16_t openAnswer() const { return openAnswer_; }
    const OpenRecord& openRecord() const { return openRecord_; }
    std::string fileTypeName() const;
    void* instance() const { return instance_; }

    int16_t Section();
    int16_t Read();
    // Section, then VwStreamRead until the section ends, a read answers 1,
    // stopAtRecord stops the listing, or a read makes no progress.  With
    // `stop` given it replaces routines.stopAtRecord for this call.
    ListResult List(std::function<bool(size_t)> stop = {});
    // Continues a listing: VwStreamRead only, with the same end rules.
    ListResult ListMore(std::function<bool(size_t)> stop = {});

    std::vector<uint8_t> GetData() const;
    void SetData(const std::vector<uint8_t>& resumePoint);

    ExtractResult Extract(uint32_t memberIndex, SinkBase& sink, ProgressFunction progress = {});

private:
    const Library& library_;
    StreamBase& stream_;
    OutputRoutines& routines_;
    void* instance_ = nullptr;
    OpenRecord openRecord_{};
    int16_t openAnswer_ = 0;
};

}  // namespace lzhhost
