// ExtractSink implementations.  The write trampoline records the request,
// lets the sink take what it will, and reports exactly what it took.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lzhhost.h"

namespace lzhhost {

SinkBase::SinkBase() : binding_{} {
    binding_.ops.write = WriteTrampoline;
    binding_.self = this;
}

int32_t SinkBase::WriteTrampoline(ExtractSink* sink, const void* buffer, uint32_t count,
                                  uint32_t* countWritten) noexcept {
    try {
        SinkBase* self = reinterpret_cast<Binding*>(sink)->self;
        self->writeSizes_.push_back(count);
        std::optional<uint32_t> taken =
            count == 0 ? std::optional<uint32_t>(0) : self->Take(static_cast<const uint8_t*>(buffer), count);
        if (countWritten) *countWritten = taken.value_or(0);
        if (!taken) return -1;
        self->accepted_ += *taken;
        return 0;
    } catch (...) {
        if (countWritten) *countWritten = 0;
        return -1;
    }
}

MemorySink::MemorySink() = default;

std::optional<uint32_t> MemorySink::Take(const uint8_t* bytes, uint32_t count) {
    uint32_t n = acceptLimit_ ? std::min(count, *acceptLimit_) : count;
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return n;
}

FdSink::FdSink(int fd) : fd_(fd) {}

std::optional<uint32_t> FdSink::Take(const uint8_t* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (done == 0) return std::nullopt;
    return done;
}

NullSink::NullSink() = default;

std::optional<uint32_t> NullSink::Take(const uint8_t*, uint32_t count) { return count; }

}  // namespace lzhhost
