// The sliding-window decode loop shared by every compressed method, and the
// method contract each method fills in.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

struct MethodContract {
    uint16_t windowBits;
    void (*startDecode)(FilterInstance*);
    uint16_t (*decodeSymbol)(FilterInstance*);      // 0..255 literal, above: match length + lengthBias
    uint32_t (*decodePosition)(FilterInstance*);    // d: the match starts d + 1 bytes back
    uint16_t lengthBias;
};

// Decodes the current member (methodIndex already chosen) into the sink.
// Reports a cancel or damaged data by setting errorFlag.
void WindowDecoder(FilterInstance* in);

}  // namespace lzhf
