// ExtractSink implementations.  The write trampoline lets the sink take
// what it will and reports exactly what it took.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sinks.h"

namespace lzhhost {

// The filter holds only the address of binding_.ops; a write comes back through WriteTrampoline,
// which finds self beside it and goes on to Write and Take. Both point into this object, so it
// must not be copied or moved.
SinkBase::SinkBase() : binding_{} {
    binding_.ops.write = WriteTrampoline;
    binding_.self = this;
}

std::optional<uint32_t> SinkBase::Write(const uint8_t* bytes, uint32_t count) {
    std::optional<uint32_t> taken = count == 0 ? std::optional<uint32_t>(0) : Take(bytes, count);
    // Adds what Take accepted, not what was offered; for DescriptorSink that includes bytes
    // gathered but not yet written.
    if (taken) accepted_ += *taken;
    return taken;
}

int32_t SinkBase::WriteTrampoline(ExtractSink* sink, const void* buffer, uint32_t count,
                                  uint32_t* countWritten) noexcept {
    try {
        // ops is the first member of Binding, so its address is the Binding's too.
        SinkBase* self = reinterpret_cast<Binding*>(sink)->self;
        std::optional<uint32_t> taken = self->Write(static_cast<const uint8_t*>(buffer), count);
        if (countWritten) *countWritten = taken.value_or(0);
        return taken ? 0 : -1;
    } catch (...) {
        if (countWritten) *countWritten = 0;
        return -1;
    }
}

MemorySink::MemorySink() = default;

std::optional<uint32_t> MemorySink::Take(const uint8_t* bytes, uint32_t count) {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return count;
}

DescriptorSink::DescriptorSink(int fd) : fd_(fd) {}

uint32_t DescriptorSink::WriteOut(const uint8_t* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that answers 0 sets no errno and could repeat forever, so it ends the loop
            // as EIO.
            writeError = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

std::optional<uint32_t> DescriptorSink::Take(const uint8_t* bytes, uint32_t count) {
    // With 60,000 bytes kept, 10,000 more would pass 65,536, so the kept ones go out first, ahead
    // of the new ones.
    if (keptCount_ + count > kKeptBytes && !Finish()) return std::nullopt;
    if (count >= kKeptBytes) {
        const uint32_t done = WriteOut(bytes, count);
        if (done == 0) return std::nullopt;
        return done;
    }
    if (!kept_) kept_ = std::make_unique_for_overwrite<uint8_t[]>(kKeptBytes);
    std::memcpy(kept_.get() + keptCount_, bytes, count);
    keptCount_ += count;
    return count;
}

bool DescriptorSink::Finish() {
    const uint32_t count = keptCount_;
    // Cleared before the write, so a later call does not send the bytes of a failed one again.
    keptCount_ = 0;
    return WriteOut(kept_.get(), count) == count;
}

NullSink::NullSink() = default;

std::optional<uint32_t> NullSink::Take(const uint8_t*, uint32_t count) { return count; }

}  // namespace lzhhost
