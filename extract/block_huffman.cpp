// Block Huffman methods -lh4- to -lh7- and -lhx-, and LHARK's code.  A
// member is a run of blocks; each block header states how many symbols it
// serves and carries three sets of code lengths: a 19-symbol length code,
// the literal/length symbols (510; LHARK 289) coded with the length code,
// and the position codes.  The methods differ in the window and in the
// number of position codes; LHARK also in what the codes mean.
//
// The length code and the position code share positionLengths and
// positionTable: the length code is needed only while the symbol lengths are
// read.  Symbol and position trees share leftChild/rightChild in separate
// node ranges (each build numbers its nodes from its own alphabet size).
//
// Damaged headers are refused, never trusted: every count, length and
// single-symbol value is checked against the array it indexes before use,
// and any damage sets errorFlag, which ends the member.
#include "block_huffman.h"

#include <cstring>

#include "../interface/instance.h"
#include "code_table.h"
#include "window_loop.h"

namespace lzhf {

namespace {

constexpr uint8_t kSymbolCountBits = 9;
constexpr uint16_t kLengthCodeAlphabet = 19;
constexpr uint8_t kLengthCodeCountBits = 5;
constexpr int32_t kLengthCodeZeroRunIndex = 3;  // a 2-bit zero run follows the third length
constexpr int32_t kNoZeroRun = -1;
constexpr uint32_t kMaxCodeLength = 16;

// Length-code symbols below this are runs of zero lengths; from it on they
// are the code length symbol - 2.
constexpr uint32_t kFirstLengthSymbol = 3;

// The count of a length list, or 0 when there is no list to read: a count
// of 0 announces a single-symbol code, whose symbol follows and which is set
// up here (every lookup answers it and consumes no bits), or the header is
// damaged (the reader fails).
uint32_t ReadLengthCount(BitReader& br, uint32_t countBits, uint32_t alphabetSize, uint8_t* lengths,
                         uint32_t* table, uint32_t tableBits) {
    const uint32_t count = br.TakeRefilled(countBits);
    if (count > alphabetSize) {
        br.Fail();
        return 0;
    }
    if (count != 0) return count;
    const uint32_t symbol = br.TakeRefilled(countBits);
    if (symbol >= alphabetSize) {
        br.Fail();
        return 0;
    }
    std::memset(lengths, 0, alphabetSize);
    FillSingleSymbol(table, tableBits, symbol);
    return 0;
}

// Length-code lengths and position lengths: a count, then per entry a 3-bit
// value, where 7 is extended by one for each following 1 bit up to a 0 bit.
bool ReadPositionLengths(FilterInstance* in, BitReader& br, uint32_t alphabetSize, uint32_t countBits,
                         int32_t zeroRunIndex) {
    uint8_t* const lengths = in->views.positionLengths;
    uint32_t* const table = in->views.positionTable;
    const uint32_t count = ReadLengthCount(br, countBits, alphabetSize, lengths, table, kPositionTableBits);
    if (count == 0) return !br.Failed();

    // A zero run ends at entry 6 at most, and count is at least 3 when one
    // is read, so i never passes alphabetSize (at least 14).
    uint32_t i = 0;
    while (i < count) {
        br.Refill();
        uint32_t length = br.Peek(3);
        if (length == 7) {
            const uint32_t ones = static_cast<uint32_t>(__builtin_clzll(~(br.bits << 3)));
            length += ones;
            // Above 16 no table can be built.
            if (length > kMaxCodeLength) {
                br.Fail();
                return false;
            }
        }
        br.Skip(length < 7 ? 3 : length - 3);
        lengths[i++] = static_cast<uint8_t>(length);
        if (static_cast<int32_t>(i) == zeroRunIndex) {
            const uint32_t zeros = br.Take(2);
            std::memset(lengths + i, 0, zeros);
            i += zeros;
        }
    }
    if (i < alphabetSize) std::memset(lengths + i, 0, alphabetSize - i);
    return BuildCodeTable(in, static_cast<uint16_t>(alphabetSize), lengths, kPositionTableBits, table);
}

// Symbol lengths, coded with the length code now in positionTable.
bool ReadSymbolLengths(FilterInstance* in, BitReader& br, uint32_t alphabetSize) {
    uint8_t* const lengths = in->views.symbolLengths;
    uint32_t* const table = in->views.symbolTable;
    const uint8_t* const codeLengths = in->views.positionLengths;
    const uint32_t* const codeTable = in->views.positionTable;
    const uint32_t count = ReadLengthCount(br, kSymbolCountBits, alphabetSize, lengths, table, kSymbolTableBits);
    if (count == 0) return !br.Failed();

    uint32_t i = 0;
    while (i < count) {
        br.Refill();
        const uint32_t code = DecodeCode(in, br, codeTable, kPositionTableBits, kLengthCodeAlphabet, codeLengths);
        if (br.Failed()) return false;
        if (code >= kFirstLengthSymbol) {
            lengths[i++] = static_cast<uint8_t>(code - 2);
            continue;
        }
        uint32_t zeros = 1;
        if (code == 1) zeros = br.Take(4) + 3;
        if (code == 2) zeros = br.Take(9) + 20;
        if (zeros > alphabetSize - i) {
            br.Fail();
            return false;
        }
        std::memset(lengths + i, 0, zeros);
        i += zeros;
    }
    if (i < alphabetSize) std::memset(lengths + i, 0, alphabetSize - i);
    return BuildCodeTable(in, static_cast<uint16_t>(alphabetSize), lengths, kSymbolTableBits, table);
}

}  // namespace

BlockHuffmanFamily::BlockHuffmanFamily(FilterInstance* in, BitReader&, const MethodParameters& method, uint8_t*)
    : in_(in),
      symbolTable_(in->views.symbolTable),
      symbolLengths_(in->views.symbolLengths),
      positionTable_(in->views.positionTable),
      positionLengths_(in->views.positionLengths),
      positionAlphabet_(method.positionAlphabet),
      symbolAlphabet_(method.symbolAlphabet) {
    BlockHuffmanState& state = in->decoder.block;
    state.blockRemaining = 0;
    state.positionAlphabet = method.positionAlphabet;
    state.positionCountBits = method.positionCountBits;
    state.symbolAlphabet = method.symbolAlphabet;
}

BlockHuffmanFamily::~BlockHuffmanFamily() { in_->decoder.block.blockRemaining = static_cast<uint16_t>(blockRemaining_); }

// A header count of 0 serves 65536 symbols.
[[gnu::noinline]] bool BlockHuffmanFamily::ReadBlockHeader(BitReader& br) {
    const BlockHuffmanState& state = in_->decoder.block;
    blockRemaining_ = br.TakeRefilled(16);
    if (blockRemaining_ == 0) blockRemaining_ = 0x10000;
    const bool read =
        ReadPositionLengths(in_, br, kLengthCodeAlphabet, kLengthCodeCountBits, kLengthCodeZeroRunIndex) &&
        ReadSymbolLengths(in_, br, state.symbolAlphabet) &&
        ReadPositionLengths(in_, br, state.positionAlphabet, state.positionCountBits, kNoZeroRun);
    br.Refill();
    if (read) return true;
    br.Fail();
    blockRemaining_ = 0;
    return false;
}

uint32_t BlockHuffmanFamily::DecodeCodeSymbol(BitReader& br) {
    if (blockRemaining_ == 0) {
        BitReader copy = br;  // see BitReader::Refill
        const bool read = ReadBlockHeader(copy);
        br = copy;
        if (!read) return 0;
    }
    --blockRemaining_;
    return DecodeCode(in_, br, symbolTable_, kSymbolTableBits, symbolAlphabet_, symbolLengths_);
}

uint32_t BlockHuffmanFamily::DecodePositionCode(BitReader& br) {
    return DecodeCode(in_, br, positionTable_, kPositionTableBits, positionAlphabet_, positionLengths_);
}

uint32_t BlockHuffmanFamily::DecodeSymbol(BitReader& br, const WindowPlace&) { return DecodeCodeSymbol(br); }

// Class j > 0 covers distance codes 2^(j-1) to 2^j - 1.
uint32_t BlockHuffmanFamily::DecodeDistance(BitReader& br, const WindowPlace&) {
    const uint32_t positionClass = DecodePositionCode(br);
    if (positionClass <= 1) return positionClass;
    const uint32_t extraBits = positionClass - 1;
    return (1u << extraBits) + br.Take(extraBits);
}

// Symbols 256..263 are lengths 3..10; from 264 on, groups of four take
// n = (symbol - 260) / 4 extra bits over bases (4 + symbol % 4) << n, plus
// 3; 288 is 514.  At most 16 + 6 bits.
uint32_t LharkFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    constexpr uint32_t kLongestSymbol = 288;
    constexpr uint32_t kLongestLength = 514;
    const uint32_t symbol = DecodeCodeSymbol(br);
    if (symbol < 264) return symbol;
    if (symbol == kLongestSymbol) return kLongestLength + kLengthBias;
    const uint32_t n = (symbol - 260) / 4;
    const uint32_t base = ((4 + symbol % 4) << n) + 3;
    return base + br.Take(n) + kLengthBias;
}

// Codes 0..3 are distances 0..3; from 4 on, n = (c - 2) / 2 extra bits
// over bases (2 + c % 2) << n.  At most 16 + 14 bits.
uint32_t LharkFamily::DecodeDistance(BitReader& br, const WindowPlace&) {
    const uint32_t code = DecodePositionCode(br);
    if (code < 4) return code;
    const uint32_t n = (code - 2) / 2;
    return ((2 + code % 2) << n) + br.Take(n);
}

[[gnu::flatten]] void DecodeBlockHuffmanMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<BlockHuffmanFamily>(in, method);
}

[[gnu::flatten]] void DecodeLharkMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<LharkFamily>(in, method);
}

}  // namespace lzhf
