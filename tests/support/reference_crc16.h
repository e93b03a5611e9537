// CRC-16 of member data as archives store it (reflected polynomial 0xA001),
// computed apart from the filter's own code: the oracle that tests and the
// fuzz harness judge the filter's CRC checks against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

struct ReferenceCrc16Table {
    uint16_t entry[256];
};

constexpr ReferenceCrc16Table MakeReferenceCrc16Table() {
    ReferenceCrc16Table table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table.entry[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}

inline constexpr ReferenceCrc16Table kReferenceCrc16 = MakeReferenceCrc16Table();

// The CRC of `count` more bytes, going on from `crc` (0 to start).
inline uint16_t ReferenceCrc16(uint16_t crc, const void* bytes, std::size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>(kReferenceCrc16.entry[(crc ^ b[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace testing_support
