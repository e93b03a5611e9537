// The sliding-window decode loop, instantiated once per method family.  It
// keeps the recent output in a power-of-two ring, stores literals, copies
// matches out of the ring's past, and hands the ring to the sink each time
// it fills.  The bit reader and the loop's place live in locals; the family
// is a template parameter, so no call per symbol goes through a pointer.
//
// What a family provides: family.h.
#pragma once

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

// Copies a match that neither wraps nor overlaps closer than 8 bytes in
// whole words; closer overlaps repeat what they have just written, so they
// go byte by byte in order.
inline void CopyMatch(uint8_t* window, uint32_t to, uint32_t from, uint32_t length) {
    uint8_t* dst = window + to;
    const uint8_t* src = window + from;
    if (from > to || to - from >= 8) {
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, src + i, 8);
            std::memcpy(dst + i, &word, 8);
        }
        for (; i < length; ++i) dst[i] = src[i];
        return;
    }
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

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
