// The move-to-front list of byte values that -pm1- and -pm2- code their
// literals with: a literal names a place in the list, and every output
// byte, literal or copied, then moves to the front.
#pragma once

#include <cstdint>
#include <cstring>

namespace lzhf {

struct MoveToFrontList {
    uint8_t value[256];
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

// The byte at place i, now moved to the front.
inline uint8_t TakeFromPlace(MoveToFrontList* list, uint32_t i) {
    uint8_t* value = list->value;
    const uint8_t byte = value[i];
    std::memmove(value + 1, value, i);
    value[0] = byte;
    return byte;
}

// Every byte value is in the list, so the search ends inside it.  Most
// bytes sit near the front (text reuses its recent bytes), where a plain
// loop is quicker than a library search.
inline void MoveToFront(MoveToFrontList* list, uint8_t byte) {
    uint32_t i = 0;
    while (list->value[i] != byte) ++i;
    TakeFromPlace(list, i);
}

// What -pm1- and -pm2- keep alike: the list, and how far the output has
// been moved through it.
struct PmarcCommon {
    MoveToFrontList list;
    uint32_t listedCount;  // output bytes already moved to the front (mod 2^32)
};

}  // namespace lzhf
