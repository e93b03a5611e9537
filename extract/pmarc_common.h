// Bit taking and list upkeep shared by -pm1- and -pm2-.  Both run under the
// window loop, which copies a match's bytes itself; the list catches up with
// those bytes from the window before the next item is decoded.
#pragma once

#include <cstdint>

#include "../interface/instance.h"
#include "bit_reader.h"
#include "family.h"
#include "pmarc_mtf.h"

namespace lzhf {

// Copies and literals are both 2 bytes or more above symbol 256.
inline constexpr uint16_t kPmarcLengthBias = 254;

inline void StartPmarc(PmarcCommon* common) {
    common->list = kInitialMoveToFront;
    common->listedCount = 0;
}

// The next n (0 to 16) bits of the call under way.  Taking bits past the
// member's data fails the reader: the data is damaged.
inline uint32_t TakePmarcBits(PmarcCommon* common, uint32_t n) { return common->bits->TakeRefilled(n); }

// Moves every byte output since the last call to the front, in output
// order.  They are all still in the window: no match is as long as it.
inline void CatchUpList(PmarcCommon* common) {
    const WindowPlace& place = *common->at;
    const auto produced = static_cast<uint32_t>(place.produced);
    uint32_t count = produced - common->listedCount;
    uint32_t at = place.pos - count;
    while (count-- > 0) MoveToFront(&common->list, place.window[at++ & place.mask]);
    common->listedCount = produced;
}

// The next 16 bits, not taken.
inline uint32_t PeekPmarcBits(PmarcCommon* common) {
    common->bits->Refill();
    return common->bits->Peek(16);
}

// A literal naming place i: its byte, already at the front.
inline uint16_t TakeLiteral(PmarcCommon* common, uint32_t place) {
    common->listedCount = static_cast<uint32_t>(common->at->produced) + 1;
    return TakeFromPlace(&common->list, place);
}

}  // namespace lzhf
