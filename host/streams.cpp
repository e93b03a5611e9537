// HostStream implementations.  The filter reaches them through the C slot
// table; the trampolines recover the object from the binding that holds the
// slots and keep every exception on this side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "streams.h"

namespace lzhhost {

namespace {

constexpr int32_t kFailed = -1;
// Held in 64 bits so that a target past the 32-bit range can be computed and compared without
// wrapping.
constexpr int64_t kLargestPosition = std::numeric_limits<uint32_t>::max();

}  // namespace

StreamBase::StreamBase() : binding_{} {
    binding_.ops.read = ReadTrampoline;
    binding_.ops.seek = SeekTrampoline;
    binding_.ops.tell = TellTrampoline;
    binding_.self = this;
}

StreamBase* StreamBase::From(HostStream* stream) { return reinterpret_cast<Binding*>(stream)->self; }

// Origin 0 counts from the start and 1 from the current position, which changes only once the
// target has passed the range check: from position 10, origin 1 with offset -11 gives -1, fails
// and leaves 10. The end of the data is not checked here; a read from beyond it copies nothing.
int32_t StreamBase::SeekFrom(int64_t& position, int16_t origin, int32_t offset) {
    int64_t target;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = position + offset;
    else
        return kFailed;
    if (target < 0 || target > kLargestPosition) return kFailed;
    position = target;
    return 0;
}

int32_t StreamBase::TellAt(int64_t position, uint32_t* out) {
    if (out == nullptr || position > kLargestPosition) return kFailed;
    *out = static_cast<uint32_t>(position);
    return 0;
}

int32_t StreamBase::ReadTrampoline(HostStream* stream, void* buffer, uint32_t count, uint32_t* countRead) noexcept {
    try {
        // Reaching the end is a success with a count of 0; only an exception makes the answer
        // kFailed.
        uint32_t n = From(stream)->Read(buffer, count);
        if (countRead) *countRead = n;
        return 0;
    } catch (...) {
        if (countRead) *countRead = 0;
        return kFailed;
    }
}

int32_t StreamBase::SeekTrampoline(HostStream* stream, int16_t origin, int32_t offset) noexcept {
    try {
        return From(stream)->Seek(origin, offset);
    } catch (...) {
        return kFailed;
    }
}

int32_t StreamBase::TellTrampoline(HostStream* stream, uint32_t* position) noexcept {
    try {
        return From(stream)->Tell(position);
    } catch (...) {
        return kFailed;
    }
}

// --- MemoryStream ----------------------------------------------------------

MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

uint32_t MemoryStream::Read(void* buffer, uint32_t count) {
    // A seek may have gone past the end: with 100 bytes and position 120 the difference is -20,
    // which the clamp turns into 0 before the unsigned cast below.
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - position_);
    const auto n = static_cast<uint32_t>(std::min<int64_t>(count, available));
    if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

int32_t MemoryStream::Seek(int16_t origin, int32_t offset) { return SeekFrom(position_, origin, offset); }

int32_t MemoryStream::Tell(uint32_t* position) { return TellAt(position_, position); }

// --- FileStream ------------------------------------------------------------

FileStream::FileStream(const std::string& path, int64_t baseOffset) : base_(baseOffset) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here.
        close(fd_);
        throw std::runtime_error("cannot examine " + path + ": " + std::strerror(errno));
    }
    // A base beyond the end of the file gives an empty stream rather than a negative size.
    size_ = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - base_);
}

// ownsFd_ must be false before Reopen runs, since Reopen closes the descriptor it finds when the
// stream owns it.
FileStream::FileStream(int fd, int64_t fileSize, int64_t baseOffset, std::span<const uint8_t> head) : ownsFd_(false) {
    Reopen(fd, fileSize, baseOffset, head);
}

FileStream::~FileStream() {
    if (ownsFd_) close(fd_);
}

void FileStream::Reopen(int fd, int64_t fileSize, int64_t baseOffset, std::span<const uint8_t> head) {
    if (ownsFd_) close(fd_);
    fd_ = fd;
    ownsFd_ = false;
    base_ = baseOffset;
    size_ = std::max<int64_t>(0, fileSize - baseOffset);
    position_ = 0;
    bufferAt_ = 0;
    // Marks the buffer as empty while keeping its memory; otherwise bytes of the previous file
    // would answer reads of the new one.
    buffered_ = 0;
    head_ = {};
    // With a base of 100 and 512 bytes of head, 412 remain and stream position 0 is head[100]. A
    // head that ends at or before the base serves nothing.
    if (baseOffset >= 0 && static_cast<uint64_t>(baseOffset) < head.size())
        head_ = head.subspan(static_cast<size_t>(baseOffset));
}

// Uses pread, so the descriptor's own file offset is neither used nor moved. The count is cut to
// what lies before the end: with size_ 1,000, 200 bytes asked at 900 become 100.
uint32_t FileStream::ReadFromFile(int64_t at, uint8_t* buffer, uint32_t count) {
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count, std::max<int64_t>(0, size_ - at)));
    uint32_t done = 0;
    while (done < wanted) {
        ssize_t n = pread(fd_, buffer + done, wanted - done, static_cast<off_t>(base_ + at + done));
        if (n < 0 && errno == EINTR) continue;
        // Also ends the loop when the file turns out shorter than size_ says, where pread would go
        // on answering 0.
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

// Fills the request from the caller's head first, then straight from the file for large requests,
// then through the buffer. The size test looks at the whole count, not the remainder: of 20,000
// bytes with 512 in the head, the other 19,488 are still read directly.
uint32_t FileStream::Read(void* buffer, uint32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    if (position_ < static_cast<int64_t>(head_.size())) {
        done = static_cast<uint32_t>(std::min<int64_t>(count, static_cast<int64_t>(head_.size()) - position_));
        std::memcpy(out, head_.data() + position_, done);
    }
    // Large reads gain nothing from the buffer, even where it holds their
    // first bytes: reading those again costs less than copying the rest
    // through it.
    if (count >= kDirectReadBytes && done < count) done += ReadFromFile(position_ + done, out + done, count - done);
    // One request can span the buffer's end: 100 bytes at 65,500, with the buffer holding 0 to
    // 65,535, take 36 from it, then refill at 65,536 and take the other 64.
    while (done < count) {
        const int64_t at = position_ + done;
        if (at >= bufferAt_ && at < bufferAt_ + buffered_) {
            const auto offset = static_cast<uint32_t>(at - bufferAt_);
            const uint32_t n = std::min(count - done, buffered_ - offset);
            std::memcpy(out + done, buffer_.get() + offset, n);
            done += n;
            continue;
        }
        // Nothing lies there: the buffer keeps what it holds.
        if (at >= size_) break;
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
        // The buffer starts at the position asked for, with no alignment, so the next pass finds
        // its first byte at offset 0.
        bufferAt_ = at;
        buffered_ = ReadFromFile(at, buffer_.get(), kBufferSize);
        // Without this, a refill that yields nothing would be tried again forever.
        if (buffered_ == 0) break;
    }
    // position_ stays fixed until here because the steps above compute their places as position_ +
    // done.
    position_ += done;
    return done;
}

int32_t FileStream::Seek(int16_t origin, int32_t offset) { return SeekFrom(position_, origin, offset); }

int32_t FileStream::Tell(uint32_t* position) { return TellAt(position_, position); }

std::vector<uint8_t> ReadFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t piece[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            throw std::runtime_error("cannot read " + path);
        }
        // The file's size is not asked for beforehand; a read of 0 bytes marks the end.
        if (n == 0) break;
        bytes.insert(bytes.end(), piece, piece + n);
    }
    close(fd);
    return bytes;
}

}  // namespace lzhhost
