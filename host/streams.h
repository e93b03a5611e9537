// The streams the filter reads an archive from: StreamBase, the HostStream
// binding, with MemoryStream over bytes and FileStream over a file.
//
// The read, seek and tell trampolines the filter calls are noexcept and
// swallow what a handler throws: a failure there reaches the filter as an
// error answer, never as an exception across it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lzhfilter.h"

namespace lzhhost {

// Pass stream() to the filter.  Positions are 32-bit, as the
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
// bytes that one system call fills, made at the first read that needs it;
// a read of kDirectReadBytes or more goes straight to the file, as the
// filter's reads of packed data (16 KiB) and of stored data (64 KiB) do.
// Throws std::runtime_error when the file cannot be opened.
class FileStream : public StreamBase {
public:
    static constexpr uint32_t kBufferSize = 64 * 1024;
    static constexpr uint32_t kDirectReadBytes = 16 * 1024;

    explicit FileStream(const std::string& path, int64_t baseOffset = 0);
    // The same over the open descriptor `fd` of a file of `fileSize` bytes,
    // which the caller keeps open while the stream lives.  `head`, the
    // file's first bytes as the caller has already read them, serves the
    // reads it covers without reading or copying them again: the caller
    // keeps those bytes as they are until the stream is reopened or ends.
    FileStream(int fd, int64_t fileSize, int64_t baseOffset, std::span<const uint8_t> head);
    ~FileStream() override;
    // Reads another file from its start, as that constructor does; the
    // buffer stays, so that a host reading file after file makes it once.
    void Reopen(int fd, int64_t fileSize, int64_t baseOffset, std::span<const uint8_t> head);

    int64_t position() const override { return position_; }
    uint32_t Read(void* buffer, uint32_t count) override;
    int32_t Seek(int16_t origin, int32_t offset) override;
    int32_t Tell(uint32_t* position) override;

private:
    // Reads up to `count` bytes at stream position `at` from the file.
    uint32_t ReadFromFile(int64_t at, uint8_t* buffer, uint32_t count);

    int fd_ = -1;
    bool ownsFd_ = true;
    int64_t base_ = 0;
    int64_t size_ = 0;  // bytes from the base to the end of the file
    int64_t position_ = 0;
    std::span<const uint8_t> head_;  // the stream's first bytes, as the caller read them
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t bufferAt_ = 0;   // stream position of buffer_[0]
    uint32_t buffered_ = 0;  // valid bytes in buffer_
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace lzhhost
