// The move-to-front list of byte values that -pm1- and -pm2- code their
// literals with: a literal names a place in the list, and every output
// byte, literal or copied, then moves to the front.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lzhf {

struct MoveToFrontList {
    alignas(16) uint8_t value[256];
};

// Printable ASCII first, then the control codes, then the upper half with
// 0xA0..0xDF (the usual single-byte kana) ahead of 0x80..0x9F.
constexpr MoveToFrontList MakeInitialMoveToFront() {
    MoveToFrontList list{};
    uint32_t at = 0;
    auto append = [&](uint32_t first, uint32_t last) {
        for (uint32_t v = first; v <= last; ++v) list.value[at++] = static_cast<uint8_t>(v);
    };
    append(0x20, 0x7F);
    append(0x00, 0x1F);
    append(0xA0, 0xDF);
    append(0x80, 0x9F);
    append(0xE0, 0xFF);
    return list;
}

inline constexpr MoveToFrontList kInitialMoveToFront = MakeInitialMoveToFront();

// Most bytes sit near the front (output reuses its recent bytes), so the
// first kFrontPlaces places are searched and moved as one vector: the
// places before i move up by one, byte takes place 0, the rest stay.
inline constexpr uint32_t kFrontPlaces = 16;

#if defined(__SSE2__)

// Lanes after place i, for each i below kFrontPlaces: the places that stay.
struct FrontMasks {
    alignas(16) int8_t stay[kFrontPlaces][kFrontPlaces];
};

constexpr FrontMasks MakeFrontMasks() {
    FrontMasks masks{};
    for (uint32_t i = 0; i < kFrontPlaces; ++i)
        for (uint32_t lane = i + 1; lane < kFrontPlaces; ++lane) masks.stay[i][lane] = -1;
    return masks;
}

inline constexpr FrontMasks kFrontMasks = MakeFrontMasks();

inline __m128i Broadcast(uint8_t byte) { return _mm_set1_epi32(static_cast<int>(byte * 0x01010101u)); }

// The front with the byte at place i moved to place 0.
inline __m128i MovedUp(__m128i front, uint32_t i, uint8_t byte) {
    const __m128i stay = _mm_load_si128(reinterpret_cast<const __m128i*>(kFrontMasks.stay[i]));
    const __m128i moved = _mm_or_si128(_mm_slli_si128(front, 1), _mm_cvtsi32_si128(byte));
    return _mm_or_si128(_mm_and_si128(stay, front), _mm_andnot_si128(stay, moved));
}

inline void MoveUpFront(uint8_t* value, uint32_t i, uint8_t byte) {
    const __m128i front = _mm_load_si128(reinterpret_cast<const __m128i*>(value));
    _mm_store_si128(reinterpret_cast<__m128i*>(value), MovedUp(front, i, byte));
}

// Places kFrontPlaces .. place - 1 move up by one and the front's last byte
// takes place kFrontPlaces; the front itself is the caller's.  The sixteen
// places behind the front move as one vector, as the front does; further
// places go through memmove, whose call costs little beside their bytes.
inline void MoveUpBehindFront(uint8_t* value, uint32_t place, __m128i front) {
    const auto last = static_cast<uint8_t>(_mm_extract_epi16(front, 7) >> 8);
    if (place < 2 * kFrontPlaces) {
        MoveUpFront(value + kFrontPlaces, place - kFrontPlaces, last);
        return;
    }
    std::memmove(value + kFrontPlaces + 1, value + kFrontPlaces, place - kFrontPlaces);
    value[kFrontPlaces] = last;
}

inline void MoveUpFar(uint8_t* value, uint32_t i, uint8_t byte) {
    const __m128i front = _mm_load_si128(reinterpret_cast<const __m128i*>(value));
    MoveUpBehindFront(value, i, front);
    _mm_store_si128(reinterpret_cast<__m128i*>(value), _mm_or_si128(_mm_slli_si128(front, 1), _mm_cvtsi32_si128(byte)));
}

// The place of byte among the 16 places from `at` on, or 16.
inline uint32_t FindInSixteen(const uint8_t* value, uint32_t at, uint8_t byte) {
    const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(value + at));
    const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(places, Broadcast(byte))));
    return found != 0 ? static_cast<uint32_t>(__builtin_ctz(found)) : kFrontPlaces;
}

#else

inline void MoveUpFront(uint8_t* value, uint32_t i, uint8_t byte) {
    std::memmove(value + 1, value, i);
    value[0] = byte;
}

inline void MoveUpFar(uint8_t* value, uint32_t i, uint8_t byte) { MoveUpFront(value, i, byte); }

inline uint32_t FindInSixteen(const uint8_t* value, uint32_t at, uint8_t byte) {
    uint32_t i = 0;
    while (i < kFrontPlaces && value[at + i] != byte) ++i;
    return i;
}

#endif

inline void MoveUp(uint8_t* value, uint32_t i, uint8_t byte) {
    if (i < kFrontPlaces)
        MoveUpFront(value, i, byte);
    else
        MoveUpFar(value, i, byte);
}

// The byte at place i, now moved to the front.
inline uint8_t TakeFromPlace(MoveToFrontList* list, uint32_t i) {
    const uint8_t byte = list->value[i];
    MoveUp(list->value, i, byte);
    return byte;
}

// Every byte value is in the list, so the search ends inside it.  A byte
// already in front (runs of one byte) moves nothing.
inline void MoveToFront(MoveToFrontList* list, uint8_t byte) {
    if (list->value[0] == byte) return;
    uint32_t at = 0;
    uint32_t i;
    while ((i = FindInSixteen(list->value, at, byte)) == kFrontPlaces) at += kFrontPlaces;
    MoveUp(list->value, at + i, byte);
}

// MoveToFront for each of count bytes in turn.  The front stays in a
// vector while the bytes are found in it, so that no byte waits for the
// one before it to be stored and loaded again.
inline void MoveEachToFront(MoveToFrontList* list, const uint8_t* bytes, uint32_t count) {
#if defined(__SSE2__)
    uint8_t* const value = list->value;
    __m128i front = _mm_load_si128(reinterpret_cast<const __m128i*>(value));
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t byte = bytes[n];
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(front, Broadcast(byte))));
        if (found != 0) {
            front = MovedUp(front, static_cast<uint32_t>(__builtin_ctz(found)), byte);
            continue;
        }
        // Past the front: the places from 16 move up in memory, the front's
        // last byte to place 16, and the front takes the byte.
        uint32_t at = kFrontPlaces;
        uint32_t i;
        while ((i = FindInSixteen(value, at, byte)) == kFrontPlaces) at += kFrontPlaces;
        MoveUpBehindFront(value, at + i, front);
        front = _mm_or_si128(_mm_slli_si128(front, 1), _mm_cvtsi32_si128(byte));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(value), front);
#else
    for (uint32_t n = 0; n < count; ++n) MoveToFront(list, bytes[n]);
#endif
}

// What -pm1- and -pm2- keep alike: the list, and how far the output has
// been moved through it.
struct PmarcCommon {
    MoveToFrontList list;
    uint32_t listedCount;  // output bytes already moved to the front (mod 2^32)
};

}  // namespace lzhf
