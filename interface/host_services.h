// Calls into the host's stream, sink and progress callback.  The answers of
// read and seek are never examined: a read is judged by its out count alone.
#pragma once

#include <cstdint>

#include "instance.h"

namespace lzhf {

// Reads up to count bytes from the instance's stream; answers the count read.
inline uint32_t ReadStream(FilterInstance* in, void* buffer, uint32_t count) {
    uint32_t countRead = 0;
    in->hostStream->read(in->hostStream, buffer, count, &countRead);
    return countRead > count ? count : countRead;
}

// Reads count bytes, asking again for the rest after a read that delivers
// fewer (some hosts deliver one byte at a time) until one delivers nothing:
// the end of the stream.  Answers the count read.
inline uint32_t ReadStreamFully(FilterInstance* in, void* buffer, uint32_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < count) {
        const uint32_t countRead = ReadStream(in, bytes + total, count - total);
        if (countRead == 0) break;
        total += countRead;
    }
    return total;
}

inline void SeekStream(HostStream* stream, int16_t origin, int32_t offset) { stream->seek(stream, origin, offset); }

// Seeks to a position below 4 GiB.  The host's offset is a signed 32-bit
// value, so a position past 2 GiB is reached in two steps: from the start
// to the largest offset, then on from there.
inline void SeekToPosition(HostStream* stream, uint32_t position) {
    constexpr uint32_t kLargestOffset = 0x7FFFFFFF;
    if (position <= kLargestOffset) {
        SeekStream(stream, 0, static_cast<int32_t>(position));
        return;
    }
    SeekStream(stream, 0, static_cast<int32_t>(kLargestOffset));
    SeekStream(stream, 1, static_cast<int32_t>(position - kLargestOffset));
}

// The stream's position, or kUnknownPosition when the tell fails.
inline uint32_t TellStream(HostStream* stream) {
    uint32_t position = 0;
    return stream->tell(stream, &position) == 0 ? position : kUnknownPosition;
}

// Percent done of total, with the product in 64 bits.  Above 2^57 the
// product could overflow; the percent then comes from total / 100, which
// loses nothing that shows.
inline uint32_t PercentDone(uint64_t done, uint64_t total) {
    constexpr uint64_t kExactLimit = uint64_t{1} << 57;
    if (total == 0) return 100;
    if (total < kExactLimit) return static_cast<uint32_t>(done * 100 / total);
    return static_cast<uint32_t>(done / (total / 100));
}

// Reports progress; answers true when the host asks to cancel.
inline bool ReportProgress(FilterInstance* in, uint32_t percent) {
    return in->progressCallback != nullptr && in->progressCallback(in->progressUser, percent) != 0;
}

}  // namespace lzhf
