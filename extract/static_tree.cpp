// The static-tree method -lh3-.  Symbols come in blocks; each block header
// gives the block's symbol count and the code lengths of its 286
// literal/length symbols and 128 position codes, from which the direct
// tables (and overflow trees for long codes) are built once per block.
//
// Header layout, most significant bit first:
//   16 bits   symbols in the block (0 means 65536)
//   286 x     flag bit; 1 is followed by 4 bits v giving length v + 1
//   1 bit     1: 128 position lengths of 4 bits follow; 0: fixed lengths
// Either length list may instead start with three entries of length 1,
// which ends it early and names the only symbol (9 bits) or the only
// position code (7 bits) of the block.
#include "static_tree.h"

#include <cstring>

#include "adaptive_huffman.h"
#include "bit_reader.h"
#include "code_table.h"

namespace lzhf {

namespace {

constexpr uint16_t kSymbols = 286;
constexpr uint16_t kPositionCodes = 128;
constexpr uint16_t kEscapeSymbol = 285;  // followed by 8 bits of extra length

// Fixed position lengths: 2 for code 0, then one longer at each listed code
// (1 twice: no code has length 3), up to 9 bits for codes 78-127.
constexpr uint8_t kLengthStepsLh3[] = {2, 1, 1, 3, 6, 13, 31, 78, 0};

bool StartsWithThreeOnes(const uint8_t* lengths) { return lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1; }

// A lone symbol above the alphabet would send every lookup into tree entries
// no build of this block made.
bool ReadSymbolTree(FilterInstance* in) {
    const WorkBuffers& b = in->views;
    for (uint16_t i = 0; i < kSymbols; ++i) {
        b.symbolLengths[i] = TakeBits(in, 1) ? static_cast<uint8_t>(TakeBits(in, 4) + 1) : 0;
        if (i == 2 && StartsWithThreeOnes(b.symbolLengths)) {
            uint16_t symbol = TakeBits(in, 9);
            if (symbol >= kSymbols) {
                in->errorFlag = 1;
                return false;
            }
            std::memset(b.symbolLengths, 0, kSymbols);
            for (uint32_t e = 0; e < kSymbolTableEntries; ++e) b.symbolTable[e] = symbol;
            return true;
        }
    }
    return BuildCodeTable(in, kSymbols, b.symbolLengths, kSymbolTableBits, b.symbolTable);
}

// Answers true when the block names its lone position code: the table is
// then filled here, every entry that code with length 0, and must not be
// built from the (all zero) lengths.
bool ReadPositionTree(FilterInstance* in) {
    const WorkBuffers& b = in->views;
    for (uint16_t i = 0; i < kPositionCodes; ++i) {
        b.positionLengths[i] = static_cast<uint8_t>(TakeBits(in, 4));
        if (i == 2 && StartsWithThreeOnes(b.positionLengths)) {
            uint16_t code = TakeBits(in, 7);
            std::memset(b.positionLengths, 0, kPositionCodes);
            for (uint32_t e = 0; e < kPositionTableEntries; ++e) b.positionTable[e] = code;
            return true;
        }
    }
    return false;
}

bool ReadBlockHeader(FilterInstance* in) {
    in->resume.blockSymbolsLeft = TakeBits(in, 16);
    if (!ReadSymbolTree(in)) return false;
    if (TakeBits(in, 1)) {
        if (ReadPositionTree(in)) return true;
    } else {
        ApplyLengthSteps(in, kLengthStepsLh3, kPositionCodes);
    }
    return BuildCodeTable(in, kPositionCodes, in->views.positionLengths, kPositionTableBits, in->views.positionTable);
}

}  // namespace

// A member that ended or was cancelled inside a block must not hand that
// block's tables to the next member, so every member reads its own header.
void StartLh3(FilterInstance* in) {
    ResetBitReader(in);
    in->positionSymbolCount = kPositionCodes;
    in->resume.blockSymbolsLeft = 0;
}

// Damage (a refused table, a lone symbol outside the alphabet) sets
// errorFlag and answers 0; the window loop stops there.
uint16_t DecodeStaticTreeSymbol(FilterInstance* in) {
    if (in->resume.blockSymbolsLeft == 0 && !ReadBlockHeader(in)) return 0;
    --in->resume.blockSymbolsLeft;

    const WorkBuffers& b = in->views;
    uint16_t symbol = b.symbolTable[in->bitBuffer >> (16 - kSymbolTableBits)];
    if (symbol < kSymbols) {
        AdvanceBits(in, b.symbolLengths[symbol]);
    } else {
        // The walk is bounded; one that ends on a symbol without a long
        // code took a branch no code has (an incomplete or damaged table).
        AdvanceBits(in, kSymbolTableBits);
        symbol = WalkOverflowTree(in, symbol, in->bitBuffer, 0x8000, kSymbols);
        uint8_t length = b.symbolLengths[symbol];
        if (in->errorFlag != 0 || length <= kSymbolTableBits) {
            in->errorFlag = 1;
            return 0;
        }
        AdvanceBits(in, static_cast<uint8_t>(length - kSymbolTableBits));
    }
    if (symbol == kEscapeSymbol) return static_cast<uint16_t>(kEscapeSymbol + TakeBits(in, 8));
    return symbol;
}

}  // namespace lzhf
