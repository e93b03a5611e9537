// CRC-16 as LZH archives store it, for a member's data and for a whole
// header (extended header 0x00): the reflected polynomial 0xA001 with
// initial value 0 and no final xor.  Sixteen bytes per step through
// sixteen tables (slicing-by-16), built at compile time; the tail byte-wise.
// Each step's sixteen lookups are independent, so the CRC's dependency
// chain is one table lookup per 16 bytes.  Long spans (a window handed to
// the sink) go faster still by carry-less multiplication: UpdateCrc16Span.
#pragma once

#include <cstdint>
#include <cstring>

namespace lzhf::format {

struct Crc16Tables {
    uint16_t entry[16][256];  // entry[k][b]: byte b followed by k zero bytes
};

constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables tables{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables.entry[0][byte] = static_cast<uint16_t>(crc);
    }
    for (int k = 1; k < 16; ++k)
        for (uint32_t byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables.entry[k - 1][byte];
            tables.entry[k][byte] = static_cast<uint16_t>((previous >> 8) ^ tables.entry[0][previous & 0xFF]);
        }
    return tables;
}

inline constexpr Crc16Tables kCrc16Tables = MakeCrc16Tables();

constexpr uint16_t UpdateCrc16Bytewise(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Tables.entry[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

inline uint16_t UpdateCrc16(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    const auto& t = kCrc16Tables.entry;
    while (count >= 16) {
        uint8_t b[16];
        std::memcpy(b, bytes, 16);
        const uint32_t low = (crc ^ b[0]) & 0xFF;
        const uint32_t high = ((crc >> 8) ^ b[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[15][low] ^ t[14][high] ^ t[13][b[2]] ^ t[12][b[3]] ^ t[11][b[4]] ^ t[10][b[5]] ^
                                    t[9][b[6]] ^ t[8][b[7]] ^ t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^
                                    t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
        bytes += 16;
        count -= 16;
    }
    // Eight more at once, so that a short span (a header) takes few steps byte by byte.
    if (count >= 8) {
        uint8_t b[8];
        std::memcpy(b, bytes, 8);
        const uint32_t low = (crc ^ b[0]) & 0xFF;
        const uint32_t high = ((crc >> 8) ^ b[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[7][low] ^ t[6][high] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^
                                    t[1][b[6]] ^ t[0][b[7]]);
        bytes += 8;
        count -= 8;
    }
    return UpdateCrc16Bytewise(crc, bytes, count);
}

// UpdateCrc16 for long spans: by carry-less multiplication where the
// processor has it (crc16.cpp), else as UpdateCrc16.
uint16_t UpdateCrc16Span(uint16_t crc, const uint8_t* bytes, uint64_t count);

#if defined(__x86_64__)
// The carry-less paths UpdateCrc16Span chooses from, where the processor
// has them: 16 bytes per multiplication, for spans of 64 bytes or more,
// and 32, for spans of 128 or more.
bool HasFoldingCrc16();
bool HasPairFoldingCrc16();
uint16_t UpdateCrc16Folding(uint16_t crc, const uint8_t* bytes, uint64_t count);
uint16_t UpdateCrc16PairFolding(uint16_t crc, const uint8_t* bytes, uint64_t count);
#endif

}  // namespace lzhf::format
