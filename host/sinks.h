// The sinks the filter writes member bytes to: SinkBase, the ExtractSink
// binding, with MemorySink, DescriptorSink and NullSink.
//
// The write trampoline the filter calls is noexcept and swallows what Take
// throws: a failure there reaches the filter as a failed write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lzhfilter.h"

namespace lzhhost {

// Pass sink() to the filter (it goes into ExtractRequest::sink).  A sink
// may keep written bytes back (DescriptorSink does, to write them in large
// pieces); Finish hands them over, and Archive::Extract calls it once the
// filter is done.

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

    // Hands over the bytes kept back; false when that fails.
    virtual bool Finish() { return true; }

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
// on after a short write and after EINTR.  Writes smaller than kKeptBytes
// are gathered and go out kKeptBytes at a time: the filter writes a window
// or a stored piece at a time, 8 KiB for most methods, and a system call
// for each would cost about as much as copying the bytes.  A failure to
// write gathered bytes fails the write that needed the room, or Finish.
class DescriptorSink : public SinkBase {
public:
    static constexpr uint32_t kKeptBytes = 64 * 1024;

    explicit DescriptorSink(int fd);
    // Why the last failed write failed: its errno, or EIO when the
    // descriptor took nothing without saying why; 0 while none failed.
    int writeError = 0;

    bool Finish() override;

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override;

private:
    uint32_t WriteOut(const uint8_t* bytes, uint32_t count);

    int fd_;
    std::unique_ptr<uint8_t[]> kept_;  // allocated at the first write it gathers
    uint32_t keptCount_ = 0;
};

// Discards the bytes; bytesAccepted() counts them.
class NullSink : public SinkBase {
public:
    NullSink();

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override;
};

}  // namespace lzhhost
