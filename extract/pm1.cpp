// -pm1- decoding.  After the 5-bit number of the literal-class code, items
// follow until the stated size is reached: a 1-bit flag, 0 for a copy, 1 for
// a run of 1 to 216 literals, which (unless it is 216 long) is followed by a
// copy without a flag.
//
// A copy's range r (0..5) selects its length code and its offset base and
// width.  Ranges and widths that could only reach before the first output
// byte are not coded until the output has grown past them, so the bits read
// depend on the output count at the start of the copy.  No item takes more
// than 33 bits, all in view when it starts.
#include "pm1.h"

#include "../interface/instance.h"
#include "pmarc_common.h"
#include "window_loop.h"

namespace lzhf {

namespace {

// One entry of a literal-class code, looked up by the next 5 bits.
struct ClassEntry {
    uint8_t literalClass;
    uint8_t length;  // bits the codeword takes; 0 = no codeword starts so
};

struct ClassCodes {
    ClassEntry entry[32][32];  // [code][next 5 bits]
};

constexpr uint8_t kNoClassCode = 0xFF;
constexpr uint8_t kLongestRun = 216;

constexpr uint8_t kLiteralBase[6] = {0, 16, 32, 64, 128, 192};
constexpr uint8_t kLiteralBits[6] = {4, 4, 5, 6, 6, 6};

// Codewords of classes 0..5 for each code, in reading order; "" = the class
// has none, "|" separates a class's two codewords (code 17 only).  Code 31
// has no codewords: every literal is class 0.
constexpr const char* kClassCodewords[32][6] = {
    {"0000", "0001", "001", "01", "10", "11"},
    {"000", "001", "010", "10", "11", "011"},
    {"000", "001", "01", "10", "110", "111"},
    {"00", "010", "011", "10", "110", "111"},
    {"00", "010", "10", "011", "110", "111"},
    {"00", "010", "10", "11", "0110", "0111"},
    {"00", "01", "100", "101", "110", "111"},
    {"00", "01", "100", "11", "1010", "1011"},
    {"00", "01", "10", "110", "1110", "1111"},
    {"0", "1000", "101", "110", "111", "1001"},
    {"0", "1000", "101", "11", "10010", "10011"},
    {"0", "1000", "1001", "101", "110", "111"},
    {"0", "100", "1010", "110", "111", "1011"},
    {"0", "100", "101", "110", "1110", "1111"},
    {"0", "100", "11", "1010", "10110", "10111"},
    {"0", "10", "1100", "1101", "1110", "1111"},
    {"0", "10", "110", "1110", "11110", "11111"},
    {"", "", "01", "000|10", "001|11", ""},
    {"00", "010", "10", "11", "011", ""},
    {"00", "01", "10", "110", "111", ""},
    {"0", "1000", "101", "11", "1001", ""},
    {"0", "100", "101", "110", "111", ""},
    {"0", "100", "11", "1010", "1011", ""},
    {"0", "10", "110", "1110", "1111", ""},
    {"000", "001", "01", "1", "", ""},
    {"00", "010", "1", "011", "", ""},
    {"00", "01", "10", "11", "", ""},
    {"0", "100", "11", "101", "", ""},
    {"0", "10", "110", "111", "", ""},
    {"0", "10", "11", "", "", ""},
    {"0", "1", "", "", "", ""},
    {"", "", "", "", "", ""},
};
constexpr uint8_t kClassZeroOnly = 31;

// Every 5-bit lookahead that starts with a codeword gets its class and
// length.  Codewords are at most 5 bits.
constexpr ClassCodes MakeClassCodes() {
    ClassCodes codes{};
    for (uint32_t c = 0; c < 32; ++c) {
        for (uint8_t literalClass = 0; literalClass < 6; ++literalClass) {
            const char* word = kClassCodewords[c][literalClass];
            while (*word != '\0') {
                uint32_t value = 0;
                uint8_t length = 0;
                for (; *word == '0' || *word == '1'; ++word, ++length) value = value * 2 + uint32_t(*word - '0');
                if (*word == '|') ++word;
                const uint32_t first = value << (5 - length);
                for (uint32_t i = first; i < first + (1u << (5 - length)); ++i)
                    codes.entry[c][i] = {literalClass, length};
            }
        }
    }
    return codes;
}

constexpr ClassCodes kClassCodes = MakeClassCodes();

// Each code but the last is complete: every lookahead starts one codeword.
constexpr bool ClassCodesComplete() {
    for (uint32_t c = 0; c < kClassZeroOnly; ++c)
        for (uint32_t i = 0; i < 32; ++i)
            if (kClassCodes.entry[c][i].length == 0) return false;
    return true;
}
static_assert(ClassCodesComplete());

// One bit once the output has reached `from`, else `otherwise`.
uint32_t BitFrom(BitReader& br, uint64_t start, uint32_t from, uint32_t otherwise) {
    return start >= from ? br.Take(1) : otherwise;
}

uint8_t ReadRunLength(BitReader& br) {
    uint32_t x = br.Take(2);
    if (x < 3) return static_cast<uint8_t>(x + 1);
    x = br.Take(3);
    if (x < 7) return static_cast<uint8_t>(x + 4);
    x = br.Take(4);
    if (x < 14) return static_cast<uint8_t>(x + 11);
    return static_cast<uint8_t>(x == 14 ? 25 + br.Take(6) : 89 + br.Take(7));
}

uint8_t ReadRange(BitReader& br, uint64_t start) {
    if (br.Take(1) == 0) {
        if (BitFrom(br, start, 576, 0) != 0) return 4;
        return static_cast<uint8_t>(BitFrom(br, start, 64, 0));
    }
    if (BitFrom(br, start, 64, 1) == 0) return 3;
    return BitFrom(br, start, 2624, 1) != 0 ? 2 : 5;
}

uint32_t ReadCopyLength(BitReader& br, uint8_t range) {
    if (range < 2) return 2;
    uint32_t x = br.Take(2);
    if (x < 3) return x + 3;
    x = br.Take(3);
    if (x < 5) return x + 6;
    if (x == 5) return 11 + br.Take(2);
    if (x == 6) return 15 + br.Take(3);
    const uint32_t y = br.Take(6);
    if (y < 62) return y + 23;
    return y == 62 ? 85 + br.Take(5) : 117 + br.Take(7);
}

struct OffsetField {
    uint32_t base;
    uint8_t bits;
};

// The width grows by one bit each time the output has grown enough for a
// wider offset to reach back only into it.
OffsetField OffsetFieldFor(uint8_t range, uint64_t start) {
    switch (range) {
        case 0:
        case 2: return {0, 6};
        case 1: return {64, 8};
        case 3: return {64, static_cast<uint8_t>(start < 320 ? 8 : 9)};
        case 4: return {576, static_cast<uint8_t>(start < 832 ? 8 : start < 1088 ? 9 : start < 1600 ? 10 : 11)};
        default:
            return {2624, static_cast<uint8_t>(start < 2880   ? 8
                                               : start < 3136 ? 9
                                               : start < 3648 ? 10
                                               : start < 4672 ? 11
                                               : start < 6720 ? 12
                                                              : 13)};
    }
}

// The move-to-front place a literal names.
uint32_t LiteralPlace(const Pm1State& s, BitReader& br) {
    uint8_t literalClass = 0;
    if (s.classCode != kClassZeroOnly) {
        const ClassEntry& e = kClassCodes.entry[s.classCode][br.Peek(5)];
        br.Skip(e.length);
        literalClass = e.literalClass;
    }
    return kLiteralBase[literalClass] + br.Take(kLiteralBits[literalClass]);
}

// Whether the next item is a copy, reading the flag and a run's length
// where the item starts one; a literal of the run is counted here.
bool NextIsCopy(Pm1State& s, BitReader& br) {
    if (s.literalsLeft == 0 && s.copyFollows == 0) {
        if (br.Take(1) == 0) return true;
        s.literalsLeft = ReadRunLength(br);
        s.copyFollows = s.literalsLeft != kLongestRun;
    }
    if (s.literalsLeft == 0) return true;
    --s.literalsLeft;
    return false;
}

// The length of the copy that starts at output count `start`.
uint32_t StartCopy(Pm1State& s, BitReader& br, uint64_t start) {
    s.copyFollows = 0;
    s.copyStart = start;
    s.copyRange = ReadRange(br, start);
    return ReadCopyLength(br, s.copyRange);
}

// A copy may not reach before the first output byte.
uint32_t CopyDistance(const Pm1State& s, BitReader& br) {
    const OffsetField field = OffsetFieldFor(s.copyRange, s.copyStart);
    const uint32_t distance = field.base + br.Take(field.bits);
    if (distance >= s.copyStart) br.Fail();
    return distance;
}

constexpr uint32_t kLongestCopy = 244;
static_assert(kLongestCopy + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

}  // namespace

// Nothing is read here: an empty member takes no bits.
Pm1Family::Pm1Family(FilterInstance*, BitReader&, const MethodParameters&, uint8_t*) {
    s_.classCode = kNoClassCode;
    StartPmarc(&s_.common);
}

uint32_t Pm1Family::DecodeSymbol(BitReader& br, const WindowPlace& at) {
    CatchUpList(&s_.common, at);
    if (s_.classCode == kNoClassCode) s_.classCode = static_cast<uint8_t>(br.Take(5));
    if (NextIsCopy(s_, br)) return StartCopy(s_, br, at.produced) + kShortLengthBias;
    return TakeLiteral(&s_.common, at, LiteralPlace(s_, br));
}

uint32_t Pm1Family::DecodeDistance(BitReader& br, const WindowPlace&) { return CopyDistance(s_, br); }

uint32_t Pm1Family::RunMargin() const { return kLongestCopy; }

// Items one after the other, each from one word refill: an item takes at
// most 1 + 16 + 5 + 6 bits (a literal with its run's flag and length) or
// 1 + 3 + 18 + 13 (a copy), all the member's own while 8 unread bytes are
// in the buffer.  Copied bytes move to the front of the list as they are
// copied.  The first item, which reads the class code, is the loop's.
uint32_t Pm1Family::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    if (s_.classCode == kNoClassCode) return pos;
    CatchUpList(&s_.common, WindowPlace{run.window, pos, run.produced});
    BitReader br = brIn;
    const uint32_t start = pos;
    uint8_t* const window = run.window;
    MoveToFrontList* const list = &s_.common.list;
    while (pos < limit && br.end - br.next >= 8) {
        br.RefillWord();
        if (!NextIsCopy(s_, br)) {
            window[pos++] = TakeFromPlace(list, LiteralPlace(s_, br));
            continue;
        }
        const uint32_t length = StartCopy(s_, br, run.produced + (pos - start));
        const uint32_t distance = CopyDistance(s_, br);
        if (br.Failed()) break;
        pos = CopyRunMatch(run, pos, distance, length);
        MoveEachToFront(list, window + pos - length, length);
    }
    s_.common.listedCount = static_cast<uint32_t>(run.produced + (pos - start));
    brIn = br;
    return pos;
}

[[gnu::flatten]] void DecodePm1Member(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<Pm1Family>(in, method);
}

}  // namespace lzhf
