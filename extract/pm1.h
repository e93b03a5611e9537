// -pm1-: fixed codes only.  Runs of literals, each a move-to-front place
// coded through one of 32 fixed class codes chosen at the start, alternate
// with copies whose length and offset codes widen as the output grows.
#pragma once

#include <cstdint>

#include "family.h"
#include "pmarc_mtf.h"

namespace lzhf {

struct FilterInstance;

struct Pm1State {
    PmarcCommon common;
    uint8_t classCode;     // which of the 32 literal-class codes; 0xFF before the first item
    uint8_t literalsLeft;  // of the current run
    uint8_t copyFollows;   // the run just ended makes the next item a copy
    uint8_t copyRange;     // r of the copy whose offset comes next
    uint64_t copyStart;    // output count where that copy began
};

class Pm1Family {
public:
    Pm1Family(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);
    uint32_t DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit);
    uint32_t RunMargin() const;

private:
    Pm1State s_{};
};

void DecodePm1Member(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
