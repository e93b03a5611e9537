// Block Huffman methods -lh4- to -lh7-: blocks of symbols, each with its own
// code tables.  They differ only in window size and position classes.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

void StartBlockLh4Lh5(FilterInstance* in);  // 14 position classes, 4 count bits
void StartBlockLh6(FilterInstance* in);     // 16 position classes, 5 count bits
void StartBlockLh7(FilterInstance* in);     // 17 position classes, 5 count bits
uint16_t DecodeBlockSymbol(FilterInstance* in);
uint32_t DecodeBlockPosition(FilterInstance* in);

}  // namespace lzhf
