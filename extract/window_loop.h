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
#include "family.h"
#include "methods.h"

namespace lzhf {

// Hands the full window of `size` bytes to the sink and reports progress;
// answers false when the loop must end (a cancel, a sink that took less).
bool FlushWindow(FilterInstance* in, const uint8_t* window, uint32_t size, uint64_t* remaining);

// The end of a member: the last partial window, then 100.
void FinishWindow(FilterInstance* in, const uint8_t* window, uint32_t pos);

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

// Families that offer DecodeRun (family.h).
template <typename Family>
concept HasRun = requires(Family& f, BitReader& br, const WindowRun& run) {
    { f.DecodeRun(br, run, 0u, 0u) } -> std::same_as<uint32_t>;
    { f.RunMargin() } -> std::same_as<uint32_t>;
};

template <typename Family>
void DecodeWithWindow(FilterInstance* in, const MethodParameters& method) {
    const uint32_t size = 1u << method.windowBits;
    const uint32_t mask = size - 1;
    uint8_t* const window = method.windowBits <= kOpenWindowBits ? in->views.window : in->largeWindow;
    std::memset(window, ' ', size);

    BitReader br = StartBits(in);
    Family family(in, br, method, window);
    const uint64_t total = in->header.unpackedSize;
    uint64_t remaining = total;
    uint64_t produced = 0;
    uint32_t pos = 0;
    if (br.Failed() || in->errorFlag != 0) {
        in->errorFlag = 1;
        return;
    }

    while (produced < total) {
        if constexpr (HasRun<Family>) {
            // A run may go on past the window's end into the slack; the
            // full window then goes to the sink as it would have at its
            // last byte, and what spilled over moves to the window's start.
            const uint64_t untilTotal = total - produced;
            const uint32_t margin = family.RunMargin();
            if (untilTotal > margin) {
                const uint64_t beforeTotal = pos + (untilTotal - margin);
                const uint32_t limit = beforeTotal < size ? static_cast<uint32_t>(beforeTotal) : size;
                const uint32_t end = family.DecodeRun(br, WindowRun{window, size}, pos, limit);
                produced += end - pos;
                pos = end;
                if (pos >= size) {
                    if (!FlushWindow(in, window, size, &remaining)) return;
                    pos -= size;
                    std::memcpy(window, window + size, pos);
                }
                if (br.Failed()) break;
            }
        }
        br.Refill();
        const uint32_t symbol = family.DecodeSymbol(br, WindowPlace{window, mask, pos, produced});
        if (br.Failed()) break;
        if (symbol < 256) {
            window[pos] = static_cast<uint8_t>(symbol);
            ++produced;
            if (++pos == size) {
                if (!FlushWindow(in, window, size, &remaining)) return;
                pos = 0;
            }
            continue;
        }

        uint32_t length = symbol - method.lengthBias;
        br.Refill();
        const uint32_t distance = family.DecodeDistance(br, WindowPlace{window, mask, pos, produced});
        if (br.Failed()) break;
        produced += length;
        uint32_t from = (pos - distance - 1) & mask;
        if (pos + length < size && from + length <= size) {
            CopyMatch(window, pos, from, length);
            pos += length;
            continue;
        }
        while (length-- > 0) {
            window[pos] = window[from];
            from = (from + 1) & mask;
            if (++pos == size) {
                if (!FlushWindow(in, window, size, &remaining)) return;
                pos = 0;
            }
        }
    }
    if (produced < total) {
        in->errorFlag = 1;  // damaged: the window's bytes never reach the sink
        return;
    }
    FinishWindow(in, window, pos);
}

}  // namespace lzhf
