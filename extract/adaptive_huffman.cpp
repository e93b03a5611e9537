// Placeholder until the adaptive Huffman decoder lands: every member is damaged.
#include "adaptive_huffman.h"

namespace lzhf {

void StartLh1(FilterInstance* in) { in->errorFlag = 1; }
void StartLh2(FilterInstance* in) { in->errorFlag = 1; }
uint16_t DecodeAdaptiveSymbol(FilterInstance* in) { in->errorFlag = 1; return 0; }
uint32_t DecodeAdaptivePosition(FilterInstance* in) { in->errorFlag = 1; return 0; }
uint32_t DecodeTablePosition(FilterInstance* in) { in->errorFlag = 1; return 0; }
void ApplyLengthSteps(FilterInstance* in, const uint8_t*, uint16_t) { in->errorFlag = 1; }

}  // namespace lzhf
