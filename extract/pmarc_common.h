// List upkeep shared by -pm1- and -pm2-.  Both run under the window loop,
// which copies a match's bytes itself; the list catches up with those bytes
// from the window before the next item is decoded.
#pragma once

#include <cstdint>

#include "family.h"
#include "pmarc_mtf.h"

namespace lzhf {

inline void StartPmarc(PmarcCommon* common) {
    common->list = kInitialMoveToFront;
    common->listedCount = 0;
}

// Moves every byte output since the last call to the front, in output
// order.  They are all still in the window: no match is as long as it.
inline void CatchUpList(PmarcCommon* common, const WindowPlace& at) {
    const auto produced = static_cast<uint32_t>(at.produced);
    const uint32_t count = produced - common->listedCount;
    MoveEachToFront(&common->list, at.window + at.pos - count, count);
    common->listedCount = produced;
}

// A literal naming place i: its byte, already at the front.
inline uint32_t TakeLiteral(PmarcCommon* common, const WindowPlace& at, uint32_t place) {
    common->listedCount = static_cast<uint32_t>(at.produced) + 1;
    return TakeFromPlace(&common->list, place);
}

}  // namespace lzhf
