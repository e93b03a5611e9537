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

#include "../interface/instance.h"
#include "code_table.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint16_t kSymbols = 286;
constexpr uint32_t kEscapeSymbol = 285;  // followed by 8 bits of extra length

bool StartsWithThreeOnes(const uint8_t* lengths) { return lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1; }

}  // namespace

// A member that ended or was cancelled inside a block must not hand that
// block's tables to the next member, so every member reads its own header.
StaticTreeFamily::StaticTreeFamily(FilterInstance* in, BitReader&, const MethodParameters&, uint8_t*)
    : in_(in), positions_(kLh3FixedPositionCode) {
    in->resume.blockSymbolsLeft = 0;
}

StaticTreeFamily::~StaticTreeFamily() { in_->resume.blockSymbolsLeft = static_cast<uint16_t>(blockLeft_); }

// A lone symbol above the alphabet would send every lookup into tree entries
// no build of this block made.
bool StaticTreeFamily::ReadSymbolTree(BitReader& br) {
    uint8_t* const lengths = in_->views.symbolLengths;
    for (uint32_t i = 0; i < kSymbols; ++i) {
        br.Refill();
        lengths[i] = br.Take(1) ? static_cast<uint8_t>(br.Take(4) + 1) : 0;
        if (i == 2 && StartsWithThreeOnes(lengths)) {
            const uint32_t symbol = br.Take(9);
            if (symbol >= kSymbols) return false;
            std::memset(lengths, 0, kSymbols);
            FillSingleSymbol(in_->views.symbolTable, kSymbolTableBits, symbol);
            return true;
        }
    }
    return BuildCodeTable(in_, kSymbols, lengths, kSymbolTableBits, in_->views.symbolTable);
}

// Stored position lengths, or the block's lone position code: the table
// then answers that code with length 0 at every entry.
bool StaticTreeFamily::ReadPositionTree(BitReader& br) {
    uint8_t* const lengths = in_->views.positionLengths;
    uint32_t* const table = in_->views.positionTable;
    positions_ = {table, kPositionTableBits, kLh3PositionCodes, lengths};
    for (uint32_t i = 0; i < kLh3PositionCodes; ++i) {
        lengths[i] = static_cast<uint8_t>(br.TakeRefilled(4));
        if (i == 2 && StartsWithThreeOnes(lengths)) {
            const uint32_t code = br.TakeRefilled(7);
            std::memset(lengths, 0, kLh3PositionCodes);
            FillSingleSymbol(table, kPositionTableBits, code);
            return true;
        }
    }
    return BuildCodeTable(in_, kLh3PositionCodes, lengths, kPositionTableBits, table);
}

// A header count of 0 serves 65536 symbols.  With the position flag 0 the
// fixed position code applies.
[[gnu::noinline]] bool StaticTreeFamily::ReadBlockHeader(BitReader& br) {
    blockLeft_ = br.TakeRefilled(16);
    if (blockLeft_ == 0) blockLeft_ = 0x10000;
    bool read = ReadSymbolTree(br);
    if (read) {
        if (br.TakeRefilled(1) != 0) {
            read = ReadPositionTree(br);
        } else {
            positions_ = kLh3FixedPositionCode;
        }
    }
    br.Refill();
    if (read) return true;
    br.Fail();
    blockLeft_ = 0;
    return false;
}

uint32_t StaticTreeFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    if (blockLeft_ == 0) {
        BitReader copy = br;  // see BitReader::Refill
        const bool read = ReadBlockHeader(copy);
        br = copy;
        if (!read) return 0;
    }
    --blockLeft_;
    const uint32_t symbol =
        DecodeCode(in_, br, in_->views.symbolTable, kSymbolTableBits, kSymbols, in_->views.symbolLengths);
    if (symbol == kEscapeSymbol) return kEscapeSymbol + br.Take(8);
    return symbol;
}

uint32_t StaticTreeFamily::DecodeDistance(BitReader& br, const WindowPlace&) {
    return DecodeTablePosition(in_, br, positions_);
}

[[gnu::flatten]] void DecodeStaticTreeMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<StaticTreeFamily>(in, method);
}

}  // namespace lzhf
