// The sliding-window decode loop, instantiated once per method family.  It
// keeps the recent output in a power-of-two ring, stores literals, copies
// matches out of the ring's past, and hands the ring to the sink each time
// it fills.  The bit reader and the loop's place live in locals; the family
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

// Copies a match that does not wrap, in the order a byte-by-byte copy
// would take.  A source at least 8 bytes back goes in whole words, the
// last one ending on the match's end (nothing past it is written: the ring
// still needs those bytes), a short match in two overlapping smaller ones; a
// source one byte back is a fill; a source ahead of the destination (a
// distance that wraps the ring) reads only bytes not yet written, as a move
// does.
inline void CopyMatch(uint8_t* window, uint32_t to, uint32_t from, uint32_t length) {
    uint8_t* const dst = window + to;
    const uint8_t* const src = window + from;
    const bool apart = from > to ? from - to >= length : to - from >= 8;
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
    if (from > to) {
        std::memmove(dst, src, length);
        return;
    }
    if (to - from == 1) {
        std::memset(dst, src[0], length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

// Bytes CopyMatchOverrunning may write past a match's end.
inline constexpr uint32_t kMatchOverrunBytes = 16;

// Copies a match whose source lies at least 8 bytes back (or ahead, not
// overlapping) in whole words, 16 bytes at least: what lies past the
// match's end is overwritten.  For runs (family.h), where nothing there
// is history yet.
inline void CopyMatchOverrunning(uint8_t* dst, const uint8_t* src, uint32_t length) {
    CopyWord<uint64_t>(dst, src);
    CopyWord<uint64_t>(dst + 8, src + 8);
    for (uint32_t i = 16; i < length; i += 8) CopyWord<uint64_t>(dst + i, src + i);
}

// Copies a match of a run (family.h), which sees the ring as a line: a
// source within pos bytes back lies on it; one before the ring's start
// wraps, once.  A distance longer than the window (damaged data) reaches as
// far back as it would in a ring of one window.  Answers the position after
// the match.
inline uint32_t CopyRunMatch(const WindowRun& run, uint32_t pos, uint32_t distance, uint32_t length) {
    uint8_t* const window = run.window;
    const uint32_t back = (distance & (run.size - 1)) + 1;
    if (back <= pos && back >= 8) {  // most matches: on the line, a word or more back
        CopyMatchOverrunning(window + pos, window + pos - back, length);
        return pos + length;
    }
    uint32_t from = pos - back;
    if (back > pos) from += run.ring;
    const bool line = from < pos || from + length <= run.ring;
    if (line && back >= 8) {
        CopyMatchOverrunning(window + pos, window + from, length);
        return pos + length;
    }
    if (line) {
        CopyMatch(window, pos, from, length);
        return pos + length;
    }
    for (uint32_t i = 0; i < length; ++i) {
        window[pos++] = window[from];
        from = (from + 1) & (run.ring - 1);
    }
    return pos;
}

// Families that offer DecodeRun (family.h).
template <typename Family>
concept HasRun = requires(Family& f, BitReader& br, const WindowRun& run) {
    { f.DecodeRun(br, run, 0u, 0u) } -> std::same_as<uint32_t>;
    { f.RunMargin() } -> std::same_as<uint32_t>;
};

// The ring the window's history lives in: for a family with a run, two
// windows, so that the bytes just past a run's match are never history
// (no distance reaches a window back) and its copies may overrun them.
template <typename Family>
constexpr uint32_t RingBytes(uint32_t size) {
    if constexpr (HasRun<Family>) return 2 * size;
    return size;
}

template <typename Family>
void DecodeWithWindow(FilterInstance* in, const MethodParameters& method) {
    const uint32_t size = 1u << method.windowBits;
    const uint32_t ring = RingBytes<Family>(size);
    const uint32_t mask = ring - 1;
    uint8_t* const window = method.windowBits <= kOpenWindowBits ? in->views.window : in->largeWindow;
    // The window before the first byte: the ring's last window.
    std::memset(window + ring - size, ' ', size);

    BitReader br = StartBits(in);
    Family family(in, br, method, window + ring - size);
    const uint64_t total = in->header.unpackedSize;
    uint64_t remaining = total;
    uint64_t produced = 0;
    uint32_t pos = 0;
    uint32_t windowEnd = size;  // in the ring, the end of the window being filled
    if (br.Failed() || in->errorFlag != 0) {
        in->errorFlag = 1;
        return;
    }

    // pos has reached windowEnd: the window goes to the sink and, at the
    // ring's end, what a run spilled past it moves to the ring's start.
    // Without a run, the ring is the window, and windowEnd stays its size.
    const auto passWindowEnd = [&]() {
        if (!FlushWindow(in, window + windowEnd - size, size, &remaining)) return false;
        if constexpr (!HasRun<Family>) {
            pos = 0;
            return true;
        }
        windowEnd += size;
        if (windowEnd > ring) {
            pos -= ring;
            std::memcpy(window, window + ring, pos);
            windowEnd = size;
        }
        return true;
    };

    while (produced < total) {
        if constexpr (HasRun<Family>) {
            // A run may go on past the window's end (into the next window,
            // or the slack after the ring); the full window then goes to
            // the sink as it would have at its last byte.
            const uint64_t untilTotal = total - produced;
            const uint32_t margin = family.RunMargin();
            if (untilTotal > margin) {
                const uint64_t beforeTotal = pos + (untilTotal - margin);
                const uint32_t limit = beforeTotal < windowEnd ? static_cast<uint32_t>(beforeTotal) : windowEnd;
                const uint32_t end = family.DecodeRun(br, WindowRun{window, size, ring, produced}, pos, limit);
                produced += end - pos;
                pos = end;
                if (pos >= windowEnd && !passWindowEnd()) return;
                if (br.Failed()) break;
            }
        }
        br.Refill();
        const uint32_t symbol = family.DecodeSymbol(br, WindowPlace{window, mask, pos, produced});
        if (br.Failed()) break;
        if (symbol < 256) {
            window[pos] = static_cast<uint8_t>(symbol);
            ++produced;
            if (++pos == windowEnd && !passWindowEnd()) return;
            continue;
        }

        uint32_t length = symbol - method.lengthBias;
        br.Refill();
        const uint32_t distance = family.DecodeDistance(br, WindowPlace{window, mask, pos, produced});
        if (br.Failed()) break;
        produced += length;
        // A distance reaches back within one window, as far as it would in
        // a ring of one window (damaged data may state a longer one).
        uint32_t from = (pos - (distance & (size - 1)) - 1) & mask;
        if (pos + length < windowEnd && from + length <= ring) {
            CopyMatch(window, pos, from, length);
            pos += length;
            continue;
        }
        while (length-- > 0) {
            window[pos] = window[from];
            from = (from + 1) & mask;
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
