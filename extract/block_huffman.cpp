// Placeholder until the block Huffman decoder lands: every member is damaged.
#include "block_huffman.h"

namespace lzhf {

void StartBlockLh4Lh5(FilterInstance* in) { in->errorFlag = 1; }
void StartBlockLh6(FilterInstance* in) { in->errorFlag = 1; }
void StartBlockLh7(FilterInstance* in) { in->errorFlag = 1; }
uint16_t DecodeBlockSymbol(FilterInstance* in) { in->errorFlag = 1; return 0; }
uint32_t DecodeBlockPosition(FilterInstance* in) { in->errorFlag = 1; return 0; }

}  // namespace lzhf
