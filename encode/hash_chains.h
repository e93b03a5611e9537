// Hash chains, the match finder of the greedy and lazy levels.  Matches
// of four bytes or more come from chains of places with the same hash of
// their next four bytes (head holds each chain's latest place, prev per
// place the one before it); a 3-byte match only from the latest place with
// the same hash of three (head3), since one farther back rarely pays.  A
// search walks a chain from the nearest candidate back, so the first match
// of a length found is the nearest one.
#pragma once

#include <cstdint>

#include "encoder_state.h"

namespace lzhf {

// Adds place `index` (of the buffer) to the tables.  Needs three bytes
// there (a fourth is read; past the data it only sorts the place into
// some chain, where no later place looks).
inline void ChainInsert(EncoderState& s, uint32_t index) {
    const uint8_t* const in = s.buffer + index;
    const uint32_t place = s.base + index;
    s.head3[Hash3(in, kHash3Bits)] = place;
    uint32_t& latest = s.head[Hash4(in)];
    s.prev[place & s.windowMask] = latest;
    latest = place;
}

// Adds place `index` and answers the longest match there of at most
// maxLength (at least 3) bytes, trying `depth` candidates of 4 bytes and
// stopping at one of `nice` bytes; 0 when there is none of 3 bytes.
// `distance` gets the match's distance.
inline uint32_t ChainInsertAndFind(EncoderState& s, uint32_t index, uint32_t maxLength, uint32_t depth, uint32_t nice,
                                   uint32_t& distance) {
    const uint8_t* const in = s.buffer + index;
    const uint32_t place = s.base + index;
    uint32_t& latest3 = s.head3[Hash3(in, kHash3Bits)];
    const uint32_t candidate3 = latest3;
    latest3 = place;
    uint32_t& latest = s.head[Hash4(in)];
    uint32_t candidate = latest;
    s.prev[place & s.windowMask] = candidate;
    latest = place;

    uint32_t best = 0;
    if (place - candidate3 <= s.maxDistance) {
        const uint8_t* const m = s.buffer + (candidate3 - s.base);
        if ((Load32(m) & 0xFFFFFF) == (Load32(in) & 0xFFFFFF)) {
            best = MatchLength(m, in, 3, maxLength);
            distance = place - candidate3;
        }
    }
    if (maxLength < 4) return best;
    if (nice > maxLength) nice = maxLength;
    if (best >= nice) return best;
    uint32_t beat = best < kMinMatch ? kMinMatch : best;  // what a chain's candidate must beat
    const uint32_t first = Load32(in);
    while (place - candidate <= s.maxDistance) {
        const uint8_t* const m = s.buffer + (candidate - s.base);
        // The four bytes that end a longer match first: they reject most.
        if (Load32(m + beat - 3) == Load32(in + beat - 3) && Load32(m) == first) {
            const uint32_t length = MatchLength(m, in, 4, maxLength);
            if (length > beat) {
                best = beat = length;
                distance = place - candidate;
                if (length >= nice) break;
            }
        }
        if (--depth == 0) break;
        candidate = s.prev[candidate & s.windowMask];
    }
    return best;
}

}  // namespace lzhf
