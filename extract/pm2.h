// -pm2-: literals as move-to-front places and copies from an 8 KB history,
// both under canonical Huffman codes that the data sends and may replace
// every 4 KB of output.
#pragma once

#include <cstdint>

#include "family.h"
#include "pmarc_mtf.h"

namespace lzhf {

struct FilterInstance;

inline constexpr uint8_t kPm2MaxCodeLength = 13;  // minimum length 7 + 7 - 1

inline constexpr uint8_t kPm2TableBits = 8;

// A canonical code over at most 32 symbols, or one symbol that takes no bits.
// Codes of up to kPm2TableBits bits resolve through `table`, indexed by the
// next bits: symbol << 4 | length, 0 where a longer code (or none) starts.
struct Pm2Code {
    uint8_t singleSymbol;  // the symbol when oneSymbol is set
    uint8_t oneSymbol;
    uint8_t maxLength;
    uint8_t count[kPm2MaxCodeLength + 1];  // codes of each length
    uint8_t symbol[32];                    // symbols in code order
    uint16_t table[1u << kPm2TableBits];
};

struct Pm2State {
    PmarcCommon common;
    Pm2Code itemCode;       // literals classes 0..7, copies 8..28
    Pm2Code offsetCode;     // high bits of a copy's offset
    uint8_t itemSymbols;    // n of the item code in force
    uint8_t itemMinLength;  // m of the item code in force
    uint8_t hasOffsetCode;
    uint8_t copyClass;  // k of the copy whose offset comes next
    uint64_t nextStep;  // output count at which the next code step falls
};

class Pm2Family {
public:
    Pm2Family(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t RunMargin() const;

private:
    Pm2State s_{};
};

void DecodePm2Member(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
