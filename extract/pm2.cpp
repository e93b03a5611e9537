// -pm2- decoding.  Each item is a symbol of the item code: 0..7 a literal
// class (a range of move-to-front places), 8..28 a copy class k whose length
// comes first and whose offset follows, mostly through the offset code.
//
// The codes are read on a schedule driven by the output count, checked
// before each item: at the start the item code and a 5-entry offset code;
// at 1 KB and 2 KB a 6- and a 7-entry offset code; at 4 KB a flag bit that
// may bring a new item code, then an 8-entry offset code; and at every
// further 4 KB a flag bit that may bring both.
#include "pm2.h"

#include "../interface/instance.h"
#include "pmarc_common.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint8_t kCopyClassBase = 8;
constexpr uint8_t kItemSymbolLimit = 29;
constexpr uint8_t kNearCopy = 0;        // offset in 6 plain bits
constexpr uint8_t kZeroOffsetCopy = 20; // offset 0, nothing read
constexpr uint32_t kFirstFullStep = 4096;

constexpr uint8_t kLiteralBase[8] = {0, 8, 16, 32, 64, 96, 128, 192};
constexpr uint8_t kLiteralBits[8] = {3, 3, 4, 5, 5, 5, 6, 6};

// Copy classes 15..20: longer lengths as base + extra bits.
constexpr uint16_t kLongLengthBase[6] = {17, 25, 33, 65, 129, 256};
constexpr uint8_t kLongLengthBits[6] = {3, 3, 5, 6, 7, 0};

Pm2State& State(FilterInstance* in) { return in->decoder.pm2; }

uint32_t Take(FilterInstance* in, uint32_t n) { return TakePmarcBits(&State(in).common, n); }

uint8_t DecodeCode(FilterInstance* in, const Pm2Code& code) {
    if (code.oneSymbol != 0) return code.singleSymbol;
    const uint32_t bits = PeekPmarcBits(&State(in).common);
    uint32_t first = 0;
    uint32_t index = 0;
    for (uint8_t length = 1; length <= code.maxLength; ++length) {
        const uint32_t value = bits >> (16 - length);
        const uint32_t count = code.count[length];
        if (value - first < count) {
            Take(in, length);
            return code.symbol[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
    }
    in->errorFlag = 1;  // bits that no code starts with
    return 0;
}

void ReadItemCode(FilterInstance* in) {
    Pm2State& s = State(in);
    const uint8_t n = static_cast<uint8_t>(Take(in, 5));
    const uint8_t m = static_cast<uint8_t>(Take(in, 3));
    s.itemSymbols = n;
    s.itemMinLength = m;
    if (m == 0) {
        s.itemCode.oneSymbol = 1;
        s.itemCode.singleSymbol = static_cast<uint8_t>(n - 1);
        if (n == 0) in->errorFlag = 1;
        return;
    }
    const uint8_t width = static_cast<uint8_t>(Take(in, 3));
    uint8_t lengths[32];
    for (uint8_t i = 0; i < n; ++i) {
        const uint32_t v = Take(in, width);
        lengths[i] = static_cast<uint8_t>(v == 0 ? 0 : m + v - 1);
    }
    if (!BuildPm2Code(&s.itemCode, lengths, n)) in->errorFlag = 1;
}

// A code without copies beyond class 0 (n below 10), or the one-symbol code
// of the 256-byte zero-offset copy, needs no offset code.
void ReadOffsetCode(FilterInstance* in, uint8_t entries) {
    Pm2State& s = State(in);
    s.hasOffsetCode = s.itemSymbols >= 10 && !(s.itemSymbols == 29 && s.itemMinLength == 0);
    if (s.hasOffsetCode == 0) return;
    uint8_t lengths[8];
    uint8_t used = 0;
    for (uint8_t i = 0; i < entries; ++i) {
        lengths[i] = static_cast<uint8_t>(Take(in, 3));
        if (lengths[i] != 0) {
            ++used;
            s.offsetCode.singleSymbol = i;
        }
    }
    s.offsetCode.oneSymbol = used == 1;
    if (used != 1 && !BuildPm2Code(&s.offsetCode, lengths, entries)) in->errorFlag = 1;
}

void RunCodeStep(FilterInstance* in, uint64_t step) {
    if (step == 0) {
        Take(in, 1);
        ReadItemCode(in);
        ReadOffsetCode(in, 5);
    } else if (step < kFirstFullStep) {
        ReadOffsetCode(in, step == 1024 ? 6 : 7);
    } else if (step == kFirstFullStep) {
        if (Take(in, 1) != 0) ReadItemCode(in);
        ReadOffsetCode(in, 8);
    } else if (Take(in, 1) != 0) {
        ReadItemCode(in);
        ReadOffsetCode(in, 8);
    }
}

uint64_t NextStep(uint64_t step) {
    if (step == 0) return 1024;
    return step < kFirstFullStep ? step * 2 : step + kFirstFullStep;
}

uint32_t CopyLength(FilterInstance* in, uint8_t k) {
    if (k < 15) return k + 2u;
    return kLongLengthBase[k - 15] + Take(in, kLongLengthBits[k - 15]);
}

}  // namespace

bool BuildPm2Code(Pm2Code* code, const uint8_t* lengths, uint32_t symbols) {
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
    return true;
}

void StartPm2(FilterInstance* in) {
    Pm2State& s = State(in);
    s = Pm2State{};
    StartPmarc(&s.common);
}

uint16_t DecodePm2Symbol(FilterInstance* in) {
    Pm2State& s = State(in);
    CatchUpList(&s.common);
    while (s.common.at->produced >= s.nextStep && in->errorFlag == 0) {
        RunCodeStep(in, s.nextStep);
        s.nextStep = NextStep(s.nextStep);
    }
    if (in->errorFlag != 0) return 0;

    const uint8_t symbol = DecodeCode(in, s.itemCode);
    if (symbol < kCopyClassBase) {
        const uint32_t place = kLiteralBase[symbol] + Take(in, kLiteralBits[symbol]);
        return TakeLiteral(&s.common, place);
    }
    if (symbol >= kItemSymbolLimit) {
        in->errorFlag = 1;
        return 0;
    }
    s.copyClass = static_cast<uint8_t>(symbol - kCopyClassBase);
    return static_cast<uint16_t>(CopyLength(in, s.copyClass) + kPmarcLengthBias);
}

uint32_t DecodePm2Position(FilterInstance* in) {
    Pm2State& s = State(in);
    if (s.copyClass == kZeroOffsetCopy) return 0;
    if (s.copyClass == kNearCopy) return Take(in, 6);
    if (s.hasOffsetCode == 0) {
        in->errorFlag = 1;
        return 0;
    }
    const uint8_t high = DecodeCode(in, s.offsetCode);
    if (high == 0) return Take(in, 6);
    const uint8_t bits = static_cast<uint8_t>(high + 5);
    return (1u << bits) + Take(in, bits);
}

Pm2Family::Pm2Family(FilterInstance* in, BitReader&, const MethodParameters&, uint8_t*) : in_(in) {
    StartPm2(in);
}

uint32_t Pm2Family::DecodeSymbol(BitReader& br, const WindowPlace& at) {
    in_->decoder.pm2.common.bits = &br;
    in_->decoder.pm2.common.at = &at;
    const uint32_t result = DecodePm2Symbol(in_);
    if (in_->errorFlag != 0) br.Fail();
    return result;
}

uint32_t Pm2Family::DecodeDistance(BitReader& br, const WindowPlace& at) {
    in_->decoder.pm2.common.bits = &br;
    in_->decoder.pm2.common.at = &at;
    const uint32_t result = DecodePm2Position(in_);
    if (in_->errorFlag != 0) br.Fail();
    return result;
}

void DecodePm2Member(FilterInstance* in, const MethodParameters& method) { DecodeWithWindow<Pm2Family>(in, method); }

}  // namespace lzhf
