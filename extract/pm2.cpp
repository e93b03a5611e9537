// -pm2- decoding.  Each item is a symbol of the item code: 0..7 a literal
// class (a range of move-to-front places), 8..28 a copy class k whose length
// comes first and whose offset follows, mostly through the offset code.
//
// The codes are read on a schedule driven by the output count, checked
// before each item: at the start the item code and a 5-entry offset code;
// at 1 KB and 2 KB a 6- and a 7-entry offset code; at 4 KB a flag bit that
// may bring a new item code, then an 8-entry offset code; and at every
// further 4 KB a flag bit that may bring both.  Code reading refills as it
// goes; an item itself takes at most 20 bits.
#include "pm2.h"

#include "../interface/instance.h"
#include "pmarc_common.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint8_t kCopyClassBase = 8;
constexpr uint8_t kItemSymbolLimit = 29;
constexpr uint8_t kNearCopy = 0;         // offset in 6 plain bits
constexpr uint8_t kZeroOffsetCopy = 20;  // offset 0, nothing read
constexpr uint64_t kFirstFullStep = 4096;

constexpr uint8_t kLiteralBase[8] = {0, 8, 16, 32, 64, 96, 128, 192};
constexpr uint8_t kLiteralBits[8] = {3, 3, 4, 5, 5, 5, 6, 6};

// Copy classes 15..20: longer lengths as base + extra bits.
constexpr uint16_t kLongLengthBase[6] = {17, 25, 33, 65, 129, 256};
constexpr uint8_t kLongLengthBits[6] = {3, 3, 5, 6, 7, 0};

// Canonical code from lengths (0 = no code); false when they over-subscribe
// the code space or give no code at all.
bool BuildCode(Pm2Code* code, const uint8_t* lengths, uint32_t symbols) {
    *code = Pm2Code{};
    for (uint32_t i = 0; i < symbols; ++i) {
        if (lengths[i] > kPm2MaxCodeLength) return false;
        ++code->count[lengths[i]];
        if (lengths[i] > code->maxLength) code->maxLength = lengths[i];
    }
    if (code->maxLength == 0) return false;
    int32_t open = 1;  // codes of the current length still free
    uint8_t offset[kPm2MaxCodeLength + 2] = {};
    for (uint8_t length = 1; length <= kPm2MaxCodeLength; ++length) {
        open = open * 2 - code->count[length];
        if (open < 0) return false;
        offset[length + 1] = static_cast<uint8_t>(offset[length] + code->count[length]);
    }
    for (uint32_t i = 0; i < symbols; ++i)
        if (lengths[i] != 0) code->symbol[offset[lengths[i]]++] = static_cast<uint8_t>(i);
    // The short codes, in code order, fill the table from its start.
    uint32_t at = 0;
    uint32_t index = 0;
    for (uint32_t length = 1; length <= kPm2TableBits; ++length) {
        const uint32_t entries = 1u << (kPm2TableBits - length);
        for (uint32_t n = 0; n < code->count[length]; ++n, ++index) {
            const auto entry = static_cast<uint16_t>(uint32_t{code->symbol[index]} << 4 | length);
            for (uint32_t i = 0; i < entries; ++i) code->table[at + i] = entry;
            at += entries;
        }
    }
    return true;
}

constexpr uint32_t kNoSymbol = 0xFF;  // above every alphabet

// At least kPm2MaxCodeLength bits are in view.  Bits that start no code
// (an incomplete code) are damage: kNoSymbol.
uint32_t DecodeCode(BitReader& br, const Pm2Code& code) {
    if (code.oneSymbol != 0) return code.singleSymbol;
    const uint32_t bits = br.Peek(kPm2MaxCodeLength);
    const uint32_t entry = code.table[bits >> (kPm2MaxCodeLength - kPm2TableBits)];
    if (entry != 0) {
        br.Skip(entry & 0xF);
        return entry >> 4;
    }
    uint32_t first = 0;
    uint32_t index = 0;
    for (uint32_t length = 1; length <= code.maxLength; ++length) {
        const uint32_t value = bits >> (kPm2MaxCodeLength - length);
        const uint32_t count = code.count[length];
        if (value - first < count) {
            br.Skip(length);
            return code.symbol[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
    }
    br.Fail();
    return kNoSymbol;
}

void ReadItemCode(BitReader& br, Pm2State& s) {
    const auto n = static_cast<uint8_t>(br.TakeRefilled(5));
    const auto m = static_cast<uint8_t>(br.TakeRefilled(3));
    s.itemSymbols = n;
    s.itemMinLength = m;
    if (m == 0) {
        s.itemCode.oneSymbol = 1;
        s.itemCode.singleSymbol = static_cast<uint8_t>(n - 1);
        if (n == 0) br.Fail();
        return;
    }
    const uint32_t width = br.TakeRefilled(3);
    uint8_t lengths[32];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = br.TakeRefilled(width);
        lengths[i] = static_cast<uint8_t>(v == 0 ? 0 : m + v - 1);
    }
    if (!BuildCode(&s.itemCode, lengths, n)) br.Fail();
}

// A code without copies beyond class 0 (n below 10), or the one-symbol code
// of the 256-byte zero-offset copy, needs no offset code.
void ReadOffsetCode(BitReader& br, Pm2State& s, uint8_t entries) {
    s.hasOffsetCode = s.itemSymbols >= 10 && !(s.itemSymbols == 29 && s.itemMinLength == 0);
    if (s.hasOffsetCode == 0) return;
    uint8_t lengths[8];
    uint8_t used = 0;
    for (uint8_t i = 0; i < entries; ++i) {
        lengths[i] = static_cast<uint8_t>(br.TakeRefilled(3));
        if (lengths[i] != 0) {
            ++used;
            s.offsetCode.singleSymbol = i;
        }
    }
    s.offsetCode.oneSymbol = used == 1;
    if (used != 1 && !BuildCode(&s.offsetCode, lengths, entries)) br.Fail();
}

void RunCodeStep(BitReader& br, Pm2State& s) {
    const uint64_t step = s.nextStep;
    if (step == 0) {
        br.TakeRefilled(1);
        ReadItemCode(br, s);
        ReadOffsetCode(br, s, 5);
    } else if (step < kFirstFullStep) {
        ReadOffsetCode(br, s, step == 1024 ? 6 : 7);
    } else if (step == kFirstFullStep) {
        if (br.TakeRefilled(1) != 0) ReadItemCode(br, s);
        ReadOffsetCode(br, s, 8);
    } else if (br.TakeRefilled(1) != 0) {
        ReadItemCode(br, s);
        ReadOffsetCode(br, s, 8);
    }
    s.nextStep = step == 0 ? 1024 : step < kFirstFullStep ? step * 2 : step + kFirstFullStep;
}

uint32_t CopyLength(BitReader& br, uint32_t k) {
    if (k < 15) return k + 2;
    return kLongLengthBase[k - 15] + br.Take(kLongLengthBits[k - 15]);
}

// The distance of a copy of class k.
uint32_t TakeOffset(BitReader& br, const Pm2State& s, uint32_t k) {
    if (k == kZeroOffsetCopy) return 0;
    if (k == kNearCopy) return br.Take(6);
    if (s.hasOffsetCode == 0) {
        br.Fail();
        return 0;
    }
    const uint32_t high = DecodeCode(br, s.offsetCode);
    if (high == 0) return br.Take(6);
    const uint32_t bits = (high + 5) & 0x1F;  // no more than the bits a damaged code leaves in view
    return (1u << bits) + br.Take(bits);
}

constexpr uint32_t kLongestCopy = 256;
static_assert(kLongestCopy + kMatchOverrunBytes <= kWindowSlackBytes, "a run's spill fits the slack");

}  // namespace

// Nothing is read here: an empty member takes no bits.
Pm2Family::Pm2Family(FilterInstance*, BitReader&, const MethodParameters&, uint8_t*) { StartPmarc(&s_.common); }

uint32_t Pm2Family::DecodeSymbol(BitReader& br, const WindowPlace& at) {
    CatchUpList(&s_.common, at);
    if (at.produced >= s_.nextStep) {
        RunCodeStep(br, s_);
        if (br.Failed()) return 0;
        br.Refill();
    }
    const uint32_t symbol = DecodeCode(br, s_.itemCode);
    if (symbol < kCopyClassBase) {
        const uint32_t place = kLiteralBase[symbol] + br.Take(kLiteralBits[symbol]);
        return TakeLiteral(&s_.common, at, place);
    }
    if (symbol >= kItemSymbolLimit) {
        br.Fail();
        return 0;
    }
    s_.copyClass = static_cast<uint8_t>(symbol - kCopyClassBase);
    return CopyLength(br, s_.copyClass) + kShortLengthBias;
}

uint32_t Pm2Family::DecodeDistance(BitReader& br, const WindowPlace&) { return TakeOffset(br, s_, s_.copyClass); }

uint32_t Pm2Family::RunMargin() const { return kLongestCopy; }

// Items up to the next code step, which the loop reads, each from one word
// refill: an item takes at most 13 + 7 + 7 + 12 bits, all the member's own
// while 8 unread bytes are in the buffer.  Copied bytes move to the front
// of the list as they are copied.
uint32_t Pm2Family::DecodeRun(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    if (run.produced >= s_.nextStep) return pos;
    if (s_.nextStep - run.produced < limit - pos) limit = pos + static_cast<uint32_t>(s_.nextStep - run.produced);
    CatchUpList(&s_.common, WindowPlace{run.window, pos, run.produced});
    BitReader br = brIn;
    const uint32_t start = pos;
    uint8_t* const window = run.window;
    MoveToFrontList* const list = &s_.common.list;
    while (pos < limit && br.end - br.next >= 8) {
        br.RefillWord();
        const uint32_t symbol = DecodeCode(br, s_.itemCode);
        if (symbol < kCopyClassBase) {
            window[pos++] = TakeFromPlace(list, kLiteralBase[symbol] + br.Take(kLiteralBits[symbol]));
            continue;
        }
        if (symbol >= kItemSymbolLimit) {
            br.Fail();
            break;
        }
        const uint32_t k = symbol - kCopyClassBase;
        const uint32_t length = CopyLength(br, k);
        const uint32_t distance = TakeOffset(br, s_, k);
        if (br.Failed()) break;
        pos = CopyRunMatch(run, pos, distance, length);
        MoveEachToFront(list, window + pos - length, length);
    }
    s_.common.listedCount = static_cast<uint32_t>(run.produced + (pos - start));
    brIn = br;
    return pos;
}

[[gnu::flatten]] void DecodePm2Member(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<Pm2Family>(in, method);
}

}  // namespace lzhf
