// CRC-16 as LZH archives store it for a member's data: the reflected
// polynomial 0xA001 with initial value 0, one table lookup per byte.
#pragma once

#include <cstdint>

namespace lzhf {

struct Crc16Table {
    uint16_t entry[256];
};

constexpr Crc16Table MakeCrc16Table() {
    Crc16Table table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table.entry[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}

inline constexpr Crc16Table kCrc16Table = MakeCrc16Table();

constexpr uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table.entry[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

}  // namespace lzhf
