// HostStream implementations.  The filter reaches them through the C slot
// table; the trampolines recover the object from the binding that holds the
// slots and keep every exception on this side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "lzhhost.h"

namespace lzhhost {

namespace {

constexpr int32_t kFailed = -1;
constexpr int64_t kLargestPosition = std::numeric_limits<uint32_t>::max();

}  // namespace

StreamBase::StreamBase() : binding_{} {
    binding_.ops.read = ReadTrampoline;
    binding_.ops.seek = SeekTrampoline;
    binding_.ops.tell = TellTrampoline;
    binding_.self = this;
}

StreamBase* StreamBase::From(HostStream* stream) { return reinterpret_cast<Binding*>(stream)->self; }

void StreamBase::ClearCounters() {
    readCalls_.clear();
    seekCalls_.clear();
    tells_ = 0;
}

uint32_t StreamBase::Read(void* buffer, uint32_t count) {
    int64_t end = Size();
    if (readableEnd_) end = std::min(end, *readableEnd_);
    int64_t available = std::max<int64_t>(0, end - position_);
    uint32_t wanted = count;
    if (maxPerRead_) wanted = std::min(wanted, *maxPerRead_);
    auto n = static_cast<uint32_t>(std::min<int64_t>(wanted, available));
    uint32_t delivered = n == 0 ? 0 : ReadAt(position_, buffer, n);
    readCalls_.push_back({position_, count, delivered});
    position_ += delivered;
    return delivered;
}

int32_t StreamBase::Seek(int16_t origin, int32_t offset) {
    seekCalls_.push_back({origin, offset});
    int64_t target;
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = position_ + offset;
    else
        return kFailed;
    if (target < 0 || target > kLargestPosition) return kFailed;
    position_ = target;
    return 0;
}

int32_t StreamBase::ReadTrampoline(HostStream* stream, void* buffer, uint32_t count, uint32_t* countRead) noexcept {
    try {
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
    StreamBase* self = From(stream);
    ++self->tells_;
    if (self->tellFails_ || position == nullptr || self->position_ > kLargestPosition) return kFailed;
    *position = static_cast<uint32_t>(self->position_);
    return 0;
}

MemoryStream::MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

int64_t MemoryStream::Size() const { return static_cast<int64_t>(bytes_.size()); }

uint32_t MemoryStream::ReadAt(int64_t position, void* buffer, uint32_t count) {
    std::memcpy(buffer, bytes_.data() + position, count);
    return count;
}

FileStream::FileStream(const std::string& path, int64_t baseOffset) : base_(baseOffset) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        close(fd_);
        throw std::runtime_error("cannot examine " + path + ": " + std::strerror(errno));
    }
    size_ = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - base_);
}

FileStream::~FileStream() { close(fd_); }

int64_t FileStream::Size() const { return size_; }

uint32_t FileStream::ReadAt(int64_t position, void* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(base_ + position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

}  // namespace lzhhost
