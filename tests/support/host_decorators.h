// Test-only wrappers around the host layer's streams, sinks and output
// routines.  The host layer that ships keeps no record of the calls it
// serves; tests, benchmarks and fuzz targets that need one, or need a host
// that misbehaves on purpose, wrap a plain object in these.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "library.h"
#include "routines.h"
#include "sinks.h"
#include "streams.h"

namespace testing_support {

// Details are kept for this many calls of each kind; the counts go on.  A
// runaway filter then costs a test its time, not the machine its memory.
inline constexpr size_t kKeptCalls = 1 << 16;

template <typename T>
void Keep(std::vector<T>& kept, const T& call) {
    if (kept.size() < kKeptCalls) kept.push_back(call);
}

// Forwards every call to the stream it wraps and records it.
class RecordingStream : public lzhhost::StreamBase {
public:
    struct ReadCall {
        int64_t position;  // where the read started
        uint32_t requested;
        uint32_t delivered;
    };
    struct SeekCall {
        int16_t origin;
        int32_t offset;
    };

    explicit RecordingStream(lzhhost::StreamBase& inner) : inner_(inner) {}

    const std::vector<ReadCall>& readCalls() const { return readCalls_; }
    const std::vector<SeekCall>& seekCalls() const { return seekCalls_; }
    uint64_t reads() const { return reads_; }
    uint64_t seeks() const { return seeks_; }
    uint64_t tells() const { return tells_; }
    uint64_t calls() const { return reads_ + seeks_ + tells_; }
    // Reads that delivered nothing.
    uint64_t emptyReads() const { return emptyReads_; }
    void Clear() {
        readCalls_.clear();
        seekCalls_.clear();
        reads_ = seeks_ = tells_ = emptyReads_ = 0;
    }

    int64_t position() const override { return inner_.position(); }
    uint32_t Read(void* buffer, uint32_t count) override {
        const int64_t at = inner_.position();
        const uint32_t delivered = inner_.Read(buffer, count);
        ++reads_;
        emptyReads_ += delivered == 0;
        Keep(readCalls_, {at, count, delivered});
        return delivered;
    }
    int32_t Seek(int16_t origin, int32_t offset) override {
        ++seeks_;
        Keep(seekCalls_, {origin, offset});
        return inner_.Seek(origin, offset);
    }
    int32_t Tell(uint32_t* position) override {
        ++tells_;
        return inner_.Tell(position);
    }

private:
    lzhhost::StreamBase& inner_;
    std::vector<ReadCall> readCalls_;
    std::vector<SeekCall> seekCalls_;
    uint64_t reads_ = 0, seeks_ = 0, tells_ = 0, emptyReads_ = 0;
};

// A stream that behaves as some hosts do: tell that fails, reads that
// deliver less than asked, a stream cut short.
class FaultStream : public lzhhost::StreamBase {
public:
    explicit FaultStream(lzhhost::StreamBase& inner) : inner_(inner) {}

    // While set, tell answers -1 and leaves the position unwritten.
    void SetTellFails(bool fails) { tellFails_ = fails; }
    // Each read delivers at most this many bytes.
    void SetMaxBytesPerRead(std::optional<uint32_t> limit) { maxPerRead_ = limit; }
    // Reads deliver nothing at or beyond this position; seek and tell still
    // work there.
    void SetReadableEnd(std::optional<int64_t> end) { readableEnd_ = end; }

    int64_t position() const override { return inner_.position(); }
    uint32_t Read(void* buffer, uint32_t count) override {
        uint32_t wanted = maxPerRead_ ? std::min(count, *maxPerRead_) : count;
        if (readableEnd_)
            wanted = static_cast<uint32_t>(
                std::min<int64_t>(wanted, std::max<int64_t>(0, *readableEnd_ - inner_.position())));
        return wanted == 0 ? 0 : inner_.Read(buffer, wanted);
    }
    int32_t Seek(int16_t origin, int32_t offset) override { return inner_.Seek(origin, offset); }
    int32_t Tell(uint32_t* position) override { return tellFails_ ? -1 : inner_.Tell(position); }

private:
    lzhhost::StreamBase& inner_;
    bool tellFails_ = false;
    std::optional<uint32_t> maxPerRead_;
    std::optional<int64_t> readableEnd_;
};

// Forwards every write to the sink it wraps, records its size, and can
// take less than offered.
class RecordingSink : public lzhhost::SinkBase {
public:
    explicit RecordingSink(lzhhost::SinkBase& inner) : inner_(inner) {}

    // The count of each write the filter asked for, in order.
    const std::vector<uint32_t>& writeSizes() const { return writeSizes_; }
    uint64_t writes() const { return writes_; }
    // Each write takes at most this many bytes and reports that count.
    void AcceptAtMost(std::optional<uint32_t> bytesPerWrite) { acceptLimit_ = bytesPerWrite; }

    std::optional<uint32_t> Write(const uint8_t* bytes, uint32_t count) override {
        ++writes_;
        Keep(writeSizes_, count);
        return SinkBase::Write(bytes, count);
    }

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override {
        return inner_.Write(bytes, acceptLimit_ ? std::min(count, *acceptLimit_) : count);
    }

private:
    lzhhost::SinkBase& inner_;
    std::vector<uint32_t> writeSizes_;
    uint64_t writes_ = 0;
    std::optional<uint32_t> acceptLimit_;
};

// One output routine call as the filter made it.
struct Call {
    int16_t id;
    std::vector<int64_t> args;  // numeric arguments in order (not the user values)
    std::string text;           // DeclareSectionName: the text
    bool nullPointer = false;   // a text or value address was null
};

// Records every output routine call in order.
class CallRecorder : public lzhhost::OutputRoutines {
public:
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<int16_t> ids() const {
        std::vector<int16_t> out;
        out.reserve(calls_.size());
        for (const Call& c : calls_) out.push_back(c.id);
        return out;
    }
    void Clear() { calls_.clear(); }

protected:
    void OnEmitCharacter(uint16_t code) override { Add(LZHF_ROUTINE_EMIT_CHARACTER, {code}); }
    void OnEmitSpecial(uint16_t code) override { Add(LZHF_ROUTINE_EMIT_SPECIAL, {code}); }
    void OnEmitBoundary(uint16_t kind, int32_t zero) override { Add(LZHF_ROUTINE_EMIT_BOUNDARY, {kind, zero}); }
    void OnEmitCellValue(const uint32_t* value) override {
        Add(LZHF_ROUTINE_EMIT_CELL_VALUE, value ? std::vector<int64_t>{*value} : std::vector<int64_t>{});
        calls_.back().nullPointer = value == nullptr;
    }
    void OnOpenFieldList() override { Add(LZHF_ROUTINE_OPEN_FIELD_LIST, {}); }
    void OnCloseFieldList() override { Add(LZHF_ROUTINE_CLOSE_FIELD_LIST, {}); }
    void OnDeclareSectionKind(int32_t kind, int32_t zero1, int32_t zero2) override {
        Add(LZHF_ROUTINE_DECLARE_SECTION_KIND, {kind, zero1, zero2});
    }
    void OnDeclareSectionName(const char* name) override {
        Add(LZHF_ROUTINE_DECLARE_SECTION_NAME, {});
        calls_.back().nullPointer = name == nullptr;
        if (name) calls_.back().text = name;
    }
    void OnAbortProcessing(int32_t zero) override { Add(LZHF_ROUTINE_ABORT_PROCESSING, {zero}); }
    void OnDeclareOpenValue(uint32_t value) override { Add(LZHF_ROUTINE_DECLARE_OPEN_VALUE, {value}); }
    void OnDeclareAttribute(int32_t tag, int32_t value, int32_t zero1, int32_t zero2) override {
        Add(LZHF_ROUTINE_DECLARE_ATTRIBUTE, {tag, value, zero1, zero2});
    }
    void OnDeclareField(int32_t width, int32_t titleId, int32_t five) override {
        Add(LZHF_ROUTINE_DECLARE_FIELD, {width, titleId, five});
    }
    void OnDeclareFieldFormat(uint32_t first, uint32_t second, uint32_t third) override {
        Add(LZHF_ROUTINE_DECLARE_FIELD_FORMAT, {first, second, third});
    }
    void OnOpenTextCell() override { Add(LZHF_ROUTINE_OPEN_TEXT_CELL, {}); }

private:
    void Add(int16_t id, std::vector<int64_t> args) { calls_.push_back({id, std::move(args), {}, false}); }
    std::vector<Call> calls_;
};

// Stands between a filter instance and the routines it calls, checking the
// user values of every call: it gives the instance user values of its own
// and routines of its own, and hands each call that comes back with its
// user values on to the routines' own address with theirs.  A call with
// other user values is not handed on and counts in mismatches().
class UserValueGuard {
public:
    UserValueGuard(const lzhhost::EntryTable& entries, lzhhost::OutputRoutines& routines, void* instance)
        : routines_(routines) {
        {
            std::lock_guard<std::mutex> lock(LiveMutex());
            Live().insert(this);
        }
        entries.setUser(this, &Tag(), instance);
        Install<EmitCharacterRoutine, LZHF_ROUTINE_EMIT_CHARACTER>(entries, instance);
        Install<EmitSpecialRoutine, LZHF_ROUTINE_EMIT_SPECIAL>(entries, instance);
        Install<EmitBoundaryRoutine, LZHF_ROUTINE_EMIT_BOUNDARY>(entries, instance);
        Install<EmitCellValueRoutine, LZHF_ROUTINE_EMIT_CELL_VALUE>(entries, instance);
        Install<OpenFieldListRoutine, LZHF_ROUTINE_OPEN_FIELD_LIST>(entries, instance);
        Install<CloseFieldListRoutine, LZHF_ROUTINE_CLOSE_FIELD_LIST>(entries, instance);
        Install<DeclareSectionKindRoutine, LZHF_ROUTINE_DECLARE_SECTION_KIND>(entries, instance);
        Install<DeclareSectionNameRoutine, LZHF_ROUTINE_DECLARE_SECTION_NAME>(entries, instance);
        Install<AbortProcessingRoutine, LZHF_ROUTINE_ABORT_PROCESSING>(entries, instance);
        Install<DeclareOpenValueRoutine, LZHF_ROUTINE_DECLARE_OPEN_VALUE>(entries, instance);
        Install<DeclareAttributeRoutine, LZHF_ROUTINE_DECLARE_ATTRIBUTE>(entries, instance);
        Install<DeclareFieldRoutine, LZHF_ROUTINE_DECLARE_FIELD>(entries, instance);
        Install<DeclareFieldFormatRoutine, LZHF_ROUTINE_DECLARE_FIELD_FORMAT>(entries, instance);
        Install<OpenTextCellRoutine, LZHF_ROUTINE_OPEN_TEXT_CELL>(entries, instance);
    }
    ~UserValueGuard() {
        std::lock_guard<std::mutex> lock(LiveMutex());
        Live().erase(this);
    }
    UserValueGuard(const UserValueGuard&) = delete;
    UserValueGuard& operator=(const UserValueGuard&) = delete;

    // Calls, process-wide, that came with user values of no live guard.
    static size_t mismatches() { return Mismatches(); }

private:
    template <typename Function, int16_t Id>
    struct Guarded;
    template <typename... Args, int16_t Id>
    struct Guarded<int16_t (*)(Args...), Id> {
        static int16_t Call(Args... args) noexcept {
            auto all = std::forward_as_tuple(args...);
            constexpr size_t kUser1 = sizeof...(Args) - 2, kUser2 = sizeof...(Args) - 1;
            UserValueGuard* guard = Find(std::get<kUser1>(all), std::get<kUser2>(all));
            if (guard == nullptr) {
                ++Mismatches();
                return 0;
            }
            std::get<kUser1>(all) = guard->routines_.userValue1();
            std::get<kUser2>(all) = guard->routines_.userValue2();
            auto routine = reinterpret_cast<int16_t (*)(Args...)>(lzhhost::OutputRoutines::RoutineAddress(Id));
            return std::apply(routine, all);
        }
    };

    template <typename Function, int16_t Id>
    static void Install(const lzhhost::EntryTable& entries, void* instance) {
        entries.setSoRtn(Id, reinterpret_cast<void*>(&Guarded<Function, Id>::Call), instance);
    }
    static UserValueGuard* Find(void* user1, void* user2) {
        if (user2 != &Tag()) return nullptr;
        std::lock_guard<std::mutex> lock(LiveMutex());
        auto* candidate = static_cast<UserValueGuard*>(user1);
        return Live().count(candidate) ? candidate : nullptr;
    }
    static char& Tag() {
        static char tag;
        return tag;
    }
    static std::mutex& LiveMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::set<const UserValueGuard*>& Live() {
        static std::set<const UserValueGuard*> live;
        return live;
    }
    static std::atomic<size_t>& Mismatches() {
        static std::atomic<size_t> count{0};
        return count;
    }

    lzhhost::OutputRoutines& routines_;
};

}  // namespace testing_support
