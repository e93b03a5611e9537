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

#include "../interface/instance.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint32_t kLz5WindowBytes = 4096;
constexpr uint32_t kLhsShortestMatch = 256 - kShortLengthBias;
constexpr uint32_t kLhsLongestMatch = kLhsShortestMatch + 15;
static_assert(kLhsLongestMatch + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

// The distance of a match at window position `stored`, from the place pos
// of the loop's ring: every ring is a multiple of the 2 KB window, so pos
// counts the output modulo the window.
uint32_t LhsDistance(uint32_t pos, uint32_t stored) { return (pos - stored - 18) & 0x7FFu; }

constexpr uint32_t kLz5ShortestMatch = 256 - kLengthBias;
constexpr uint32_t kLz5LongestMatch = kLz5ShortestMatch + 15;
static_assert(kLz5LongestMatch + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

// As LhsDistance, for the 4 KB window.
uint32_t Lz5Distance(uint32_t pos, uint32_t stored) { return (pos - stored - 19) & 0xFFFu; }

// The next item's flag (1: a literal), from a flag byte read every 8 items.
inline uint32_t TakeLz5Flag(BitReader& br, uint32_t& flags, uint32_t& flagsLeft) {
    if (flagsLeft == 0) {
        flagsLeft = 8;
        flags = br.Take(8);
    }
    --flagsLeft;
    const uint32_t flag = flags & 1;
    flags >>= 1;
    return flag;
}

// Positions 0 to 17 start as 0x00: archives made by the original archiver
// match their stored CRC only so, since matches may copy the whole preset
// window.
struct Lz5Preset {
    uint8_t bytes[kLz5WindowBytes];
};

constexpr Lz5Preset MakeLz5Preset() {
    Lz5Preset preset{};
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t j = 0; j < 13; ++j) preset.bytes[18 + 13 * i + j] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 256; ++i) preset.bytes[3346 + i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < 256; ++i) preset.bytes[3602 + i] = static_cast<uint8_t>(255 - i);
    for (uint32_t i = 3986; i < kLz5WindowBytes; ++i) preset.bytes[i] = 0x20;
    return preset;
}

constexpr Lz5Preset kLz5Preset = MakeLz5Preset();

}  // namespace

void PresetSmallWindow(uint8_t* window) { std::memcpy(window, kLz5Preset.bytes, kLz5WindowBytes); }

LhsFamily::LhsFamily(FilterInstance*, BitReader&, const MethodParameters&, uint8_t*) {}

uint32_t LhsFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    if (br.Take(1) != 0) return br.Take(8);
    matchPos_ = br.Take(11);
    return 256 + br.Take(4);
}

uint32_t LhsFamily::DecodeDistance(BitReader&, const WindowPlace& at) { return LhsDistance(at.pos, matchPos_); }

uint32_t LhsFamily::RunMargin() const { return kLhsLongestMatch; }

// Three items per refill: a literal takes 9 bits, a match 16, and a word
// refill leaves at least 56 in view.  Every bit a run takes is the
// member's own: it starts a refill only with 8 unread bytes in the buffer.
uint32_t LhsFamily::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    BitReader br = brIn;
    uint8_t* const window = run.window;
    while (pos < limit && br.end - br.next >= 8) {
        br.RefillWord();
        for (int item = 0; item < 3 && pos < limit; ++item) {
            if (br.Take(1) != 0) {
                window[pos++] = static_cast<uint8_t>(br.Take(8));
                continue;
            }
            const uint32_t stored = br.Take(11);
            const uint32_t length = br.Take(4) + kLhsShortestMatch;
            pos = CopyRunMatch(run, pos, LhsDistance(pos, stored), length);
        }
    }
    brIn = br;
    return pos;
}

Lz5Family::Lz5Family(FilterInstance*, BitReader&, const MethodParameters&, uint8_t* window) {
    PresetSmallWindow(window);
}

// Bytes come from the member's data alone: an item that needs a byte past
// it takes zero bits after the data, which fails the reader.
uint32_t Lz5Family::DecodeSymbol(BitReader& br, const WindowPlace&) {
    const uint32_t flag = TakeLz5Flag(br, flagByte_, flagBitsLeft_);
    const uint32_t b1 = br.Take(8);
    if (flag != 0) return b1;
    const uint32_t b2 = br.Take(8);
    matchPos_ = b1 + ((b2 & 0xF0) << 4);
    return 256 + (b2 & 0x0F);
}

uint32_t Lz5Family::DecodeDistance(BitReader&, const WindowPlace& at) { return Lz5Distance(at.pos, matchPos_); }

uint32_t Lz5Family::RunMargin() const { return kLz5LongestMatch; }

// Three items per refill: a flag byte comes at most once in three items,
// so they take at most 8 + 3 * 16 bits of the 56 a word refill leaves in
// view.  As for -lhs-, every bit taken is the member's own.
uint32_t Lz5Family::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    BitReader br = brIn;
    uint8_t* const window = run.window;
    uint32_t flags = flagByte_;
    uint32_t flagsLeft = flagBitsLeft_;
    while (pos < limit && br.end - br.next >= 8) {
        br.RefillWord();
        for (int item = 0; item < 3 && pos < limit; ++item) {
            const uint32_t flag = TakeLz5Flag(br, flags, flagsLeft);
            const uint32_t b1 = br.Take(8);
            if (flag != 0) {
                window[pos++] = static_cast<uint8_t>(b1);
                continue;
            }
            const uint32_t b2 = br.Take(8);
            const uint32_t length = (b2 & 0x0F) + kLz5ShortestMatch;
            pos = CopyRunMatch(run, pos, Lz5Distance(pos, b1 + ((b2 & 0xF0) << 4)), length);
        }
    }
    flagByte_ = flags;
    flagBitsLeft_ = flagsLeft;
    brIn = br;
    return pos;
}

[[gnu::flatten]] void DecodeLhsMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<LhsFamily>(in, method);
}

[[gnu::flatten]] void DecodeLz5Member(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<Lz5Family>(in, method);
}

}  // namespace lzhf
