// The sinks the filter writes member bytes to: SinkBase, the ExtractSink
// binding, with MemorySink, DescriptorSink and NullSink.
//
// The write trampoline the filter calls is noexcept and swallows what Take
// throws: a failure there reaches the filter as a failed write.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lzhfilter.h"

namespace lzhhost {

// Pass sink() to the filter (it goes into ExtractRequest::sink).  Every
// write goes straight to the sink's destination.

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

// Writes to a file descriptor the caller owns, all of each write: it goes
// on after a short write and after EINTR.
class DescriptorSink : public SinkBase {
public:
    explicit DescriptorSink(int fd);
    // Why the last failed write failed: its errno, or EIO when the
    // descriptor took nothing without saying why; 0 while none failed.
    int writeError = 0;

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

}  // namespace lzhhost
