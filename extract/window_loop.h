// The sliding-window decode loop, instantiated once per method family.  It
// keeps the recent output on a line with at least one power-of-two window
// of history before it, stores literals, copies matches out of that past,
// and hands each window to the sink as it fills.  The bit reader and the loop's place live in locals; the family
// is a template parameter, so no call per symbol goes through a pointer.
//
// What a family provides: family.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>

#include "../interface/instance.h"
#include "bit_reader.h"
#include "delivery.h"
#include "family.h"
#include "methods.h"

namespace lzhf {

template <typename Word>
inline void CopyWord(uint8_t* dst, const uint8_t* src) {
    Word word;
    std::memcpy(&word, src, sizeof word);
    std::memcpy(dst, &word, sizeof word);
}

// Copies a match whose source lies `back` bytes behind dst, in the order a
// byte-by-byte copy would take, writing nothing past the match's end (the
// history still needs those bytes).  A source at least 8 bytes back goes in
// whole words, the last one ending on the match's end, a short match in two
// overlapping smaller ones; a source one byte back is a fill.
inline void CopyMatch(uint8_t* dst, uint32_t back, uint32_t length) {
    const uint8_t* const src = dst - back;
    const bool apart = back >= 8;
    if (apart && length >= 8) {
        for (uint32_t i = 0; i + 8 < length; i += 8) CopyWord<uint64_t>(dst + i, src + i);
        CopyWord<uint64_t>(dst + length - 8, src + length - 8);
        return;
    }
    if (apart && length >= 4) {
        CopyWord<uint32_t>(dst, src);
        CopyWord<uint32_t>(dst + length - 4, src + length - 4);
        return;
    }
    if (apart && length >= 2) {
        CopyWord<uint16_t>(dst, src);
        CopyWord<uint16_t>(dst + length - 2, src + length - 2);
        return;
    }
    if (back == 1) {
        std::memset(dst, src[0], length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

// Bytes CopyMatchOverrunning may write past a match's end.
inline constexpr uint32_t kMatchOverrunBytes = 16;

// Copies a match whose source lies at least 8 bytes back in whole words,
// 16 bytes at least: what lies past the match's end is overwritten.  For
// runs (family.h), where nothing there is history yet.
inline void CopyMatchOverrunning(uint8_t* dst, const uint8_t* src, uint32_t length) {
    CopyWord<uint64_t>(dst, src);
    CopyWord<uint64_t>(dst + 8, src + 8);
    for (uint32_t i = 16; i < length; i += 8) CopyWord<uint64_t>(dst + i, src + i);
}

// Copies a match of a run (family.h), whose source lies `back` bytes
// behind dst on the line, and may overwrite kMatchOverrunBytes past it.
inline void CopyRunMatchTo(uint8_t* dst, uint32_t back, uint32_t length) {
    const uint8_t* const src = dst - back;
    if (back >= 8) {
        CopyMatchOverrunning(dst, src, length);
    } else if (back == 1) {
        const uint64_t fill = src[0] * uint64_t{0x0101010101010101};
        for (uint32_t i = 0; i < length; i += 8) std::memcpy(dst + i, &fill, sizeof fill);
    } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

// A distance longer than the window (damaged data) reaches as far back as
// it would in a ring of one window.  Answers the position after the match.
inline uint32_t CopyRunMatch(const WindowRun& run, uint32_t pos, uint32_t distance, uint32_t length) {
    CopyRunMatchTo(run.window + pos, (distance & (run.size - 1)) + 1, length);
    return pos + length;
}

// Families that offer DecodeRun (family.h).
template <typename Family>
concept HasRun = requires(Family& f, BitReader& br, const WindowRun& run) {
    { f.DecodeRun(br, run, 0u, 0u) } -> std::same_as<uint32_t>;
    { f.RunMargin() } -> std::same_as<uint32_t>;
};

template <typename Family>
void DecodeWithWindow(FilterInstance* in, const MethodParameters& method) {
    const uint32_t size = 1u << method.windowBits;
    const bool large = method.windowBits > kOpenWindowBits;
    uint8_t* const window = large ? in->largeWindow : in->views.window;
    // The line holds two of the largest windows its buffer serves, so a
    // smaller window fills it many times over before it moves.
    const uint32_t lineEnd = large ? 2u << kLargeWindowBits : 2 * kWindowBytes;
    std::memset(window, ' ', size);  // the window before the first byte

    BitReader br = StartBits(in);
    Family family(in, br, method, window);
    const uint64_t total = in->header.unpackedSize;
    uint64_t remaining = total;
    uint64_t produced = 0;
    uint32_t pos = size;
    uint32_t windowEnd = 2 * size;  // the end of the window being filled
    if (br.Failed() || in->errorFlag != 0) {
        in->errorFlag = 1;
        return;
    }

    // pos has reached windowEnd: the window goes to the sink and, at the
    // line's end, the last window and what a run spilled past it move to
    // the line's start.
    const auto passWindowEnd = [&]() {
        if (!FlushWindow(in, window + windowEnd - size, size, &remaining)) return false;
        windowEnd += size;
        if (windowEnd > lineEnd) {
            const uint32_t moved = lineEnd - size;
            std::memmove(window, window + moved, pos - moved);
            pos -= moved;
            windowEnd = 2 * size;
        }
        return true;
    };

    while (produced < total) {
        if constexpr (HasRun<Family>) {
            // A run may go on past the window's end (into the next window,
            // or the slack after the line); the full window then goes to
            // the sink as it would have at its last byte.
            const uint64_t untilTotal = total - produced;
            const uint32_t margin = family.RunMargin();
            if (untilTotal > margin) {
                const uint64_t beforeTotal = pos + (untilTotal - margin);
                const uint32_t limit = beforeTotal < windowEnd ? static_cast<uint32_t>(beforeTotal) : windowEnd;
                const uint32_t end = family.DecodeRun(br, WindowRun{window, size, produced}, pos, limit);
                produced += end - pos;
                pos = end;
                if (pos >= windowEnd && !passWindowEnd()) return;
                if (br.Failed()) break;
            }
        }
        br.Refill();
        const uint32_t symbol = family.DecodeSymbol(br, WindowPlace{window, pos, produced});
        if (br.Failed()) break;
        if (symbol < 256) {
            window[pos] = static_cast<uint8_t>(symbol);
            ++produced;
            if (++pos == windowEnd && !passWindowEnd()) return;
            continue;
        }

        uint32_t length = symbol - method.lengthBias;
        br.Refill();
        const uint32_t distance = family.DecodeDistance(br, WindowPlace{window, pos, produced});
        if (br.Failed()) break;
        produced += length;
        // A distance reaches back within one window, as far as it would in
        // a ring of one window (damaged data may state a longer one).
        const uint32_t back = (distance & (size - 1)) + 1;
        if (pos + length < windowEnd) {
            CopyMatch(window + pos, back, length);
            pos += length;
            continue;
        }
        while (length-- > 0) {
            window[pos] = window[pos - back];
            if (++pos == windowEnd && !passWindowEnd()) return;
        }
    }
    if (produced < total) {
        in->errorFlag = 1;  // damaged: the window's bytes never reach the sink
        return;
    }
    FinishWindow(in, window + windowEnd - size, pos - (windowEnd - size));
}

}  // namespace lzhf
