// The small-window methods.  Neither has a Huffman code: a flag marks each
// item as a literal byte or a match, and a match names an absolute window
// position and a short length.  Stored positions are counted from a point
// 17 (2 KB) or 18 (4 KB) bytes before the window's first output byte; the
// position operations turn them into the loop's distances.
//
// -lhs- and -lzs-: 1-bit flag, then 8 literal bits, or 11 position bits
// and a 4-bit length code (2 to 17 bytes), through the bit reader.
// -lz5-: a flag byte for each 8 items (bit 0 first, 1 = literal), a
// literal byte, or two bytes b1 b2: position b1 + 256 * (b2 >> 4), length
// code b2 & 0x0F (3 to 18 bytes).  Its window starts with a fixed pattern.
#include "small_window.h"

#include <cstring>

#include "bit_reader.h"

namespace lzhf {

void StartLhs(FilterInstance* in) { ResetBitReader(in); }

uint16_t DecodeLhsSymbol(FilterInstance* in) {
    if (TakeBits(in, 1) != 0) return TakeBits(in, 8);
    in->matchPos = TakeBits(in, 11);
    return static_cast<uint16_t>(256 + TakeBits(in, 4));
}

uint32_t DecodeLhsPosition(FilterInstance* in) {
    return static_cast<uint16_t>(in->windowPos - in->matchPos - 18) & 0x7FFu;
}

// Positions 0 to 17 start as 0x00: archives made by the original archiver
// match their stored CRC only so, since matches may copy the whole preset
// window.
void PresetSmallWindow(FilterInstance* in) {
    uint8_t* window = in->views.window;
    in->flagBitsLeft = 0;
    std::memset(window, 0x00, 18);
    for (uint32_t i = 0; i < 256; ++i) std::memset(window + 18 + 13 * i, static_cast<int>(i), 13);
    for (uint32_t i = 0; i < 256; ++i) window[3346 + i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 256; ++i) window[3602 + i] = static_cast<uint8_t>(255 - i);
    std::memset(window + 3858, 0x00, 128);
    std::memset(window + 3986, 0x20, 110);
}

// Bytes come from the member's data alone: an item that needs a byte past
// it marks the member damaged.
uint16_t DecodeLz5Symbol(FilterInstance* in) {
    if (in->flagBitsLeft == 0) {
        in->flagBitsLeft = 8;
        in->flagByte = TakePackedByte(in);
    }
    --in->flagBitsLeft;
    uint16_t symbol = TakePackedByte(in);
    if ((in->flagByte & 1) == 0) {
        in->matchPos = symbol;
        const uint8_t b2 = TakePackedByte(in);
        in->matchPos += static_cast<uint32_t>(b2 & 0xF0) << 4;
        symbol = static_cast<uint16_t>(256 + (b2 & 0x0F));
    }
    in->flagByte >>= 1;
    return symbol;
}

uint32_t DecodeLz5Position(FilterInstance* in) {
    return static_cast<uint16_t>(in->windowPos - in->matchPos - 19) & 0xFFFu;
}

}  // namespace lzhf
