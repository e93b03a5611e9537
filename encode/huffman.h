// Huffman codes for the three code sets of a block: lengths of at most 16
// bits with the least total size for the given frequencies, and canonical
// codes from them, assigned as the decoders assign them (shorter codes
// first, and within one length in symbol order).
#pragma once

#include <cstdint>

namespace lzhf {

inline constexpr uint32_t kMaxCodeBits = 16;
inline constexpr uint32_t kSymbolAlphabet = 510;  // 256 literals, then lengths 3..256
inline constexpr uint32_t kMaxPositionAlphabet = 17;

struct HuffmanCode {
    uint8_t length[kSymbolAlphabet];  // 0: the symbol has no code
    uint16_t code[kSymbolAlphabet];
    uint32_t used;    // symbols with a code; with one, that one costs no bits
    uint32_t single;  // the symbol when used is 1, else 0
};

// Builds `code` for symbols 0..alphabet-1 from their frequencies.  A lone
// symbol gets length 0: the block states it as the code's only symbol.
void BuildHuffmanCode(const uint32_t* frequency, uint32_t alphabet, HuffmanCode& code);

}  // namespace lzhf
