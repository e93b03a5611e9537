// List upkeep shared by -pm1- and -pm2-.  Both run under the window loop,
// which copies a match's bytes itself; the list catches up with those bytes
// from the window before the next item is decoded.
#pragma once

#include <cstdint>

#include "../interface/instance.h"
#include "bit_reader.h"
#include "pmarc_mtf.h"

namespace lzhf {

// A copy of length L is symbol L + 254: the shortest copy, 2 bytes, is 256.
inline constexpr uint16_t kPmarcLengthBias = 254;

inline void StartPmarc(FilterInstance* in, PmarcCommon* common) {
    common->list = kInitialMoveToFront;
    common->listedCount = 0;
    ResetBitReader(in);
}

// Moves every byte output since the last call to the front, in output
// order.  They are all still in the window: no match is as long as it.
inline void CatchUpList(FilterInstance* in, PmarcCommon* common) {
    const uint32_t mask = in->windowSize - 1;
    const uint8_t* window = in->views.window;
    uint32_t count = in->producedCount - common->listedCount;
    uint32_t at = in->windowPos - count;
    while (count-- > 0) MoveToFront(&common->list, window[at++ & mask]);
    common->listedCount = in->producedCount;
}

// A literal naming place i: its byte, already at the front.
inline uint16_t TakeLiteral(FilterInstance* in, PmarcCommon* common, uint32_t place) {
    common->listedCount = in->producedCount + 1;
    return TakeFromPlace(&common->list, place);
}

}  // namespace lzhf
