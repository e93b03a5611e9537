// Block Huffman methods -lh4- to -lh7-.  A member is a run of blocks; each
// block header states how many symbols it serves and carries three sets of
// code lengths: a 19-symbol length code, the 510 literal/length symbols
// (coded with the length code), and the position classes.  The methods
// differ only in the window and in the number of position classes.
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

#include "bit_reader.h"
#include "code_table.h"

namespace lzhf {

namespace {

constexpr uint16_t kSymbolAlphabet = 510;  // 256 literals, match lengths 3 to 256
constexpr uint8_t kSymbolCountBits = 9;
constexpr uint16_t kLengthCodeAlphabet = 19;
constexpr uint8_t kLengthCodeCountBits = 5;
constexpr int16_t kLengthCodeZeroRunIndex = 3;  // a 2-bit zero run follows the third length
constexpr int16_t kNoZeroRun = -1;
constexpr uint8_t kMaxCodeLength = 16;

// Length-code symbols below this are runs of zero lengths; from it on they
// are the code length symbol - 2.
constexpr uint16_t kFirstLengthSymbol = 3;

bool MarkDamaged(FilterInstance* in) {
    in->errorFlag = 1;
    return false;
}

// The count of a length list, or 0 when there is no list to read: a count
// of 0 announces a single-symbol code, whose symbol follows and which is set
// up here (every lookup answers it and consumes no bits), or the header is
// damaged.
uint16_t ReadLengthCount(FilterInstance* in, uint8_t countBits, uint16_t alphabetSize, uint8_t* lengths,
                         uint16_t* table, uint32_t tableEntries) {
    const uint16_t count = TakeBits(in, countBits);
    if (count > alphabetSize) {
        MarkDamaged(in);
        return 0;
    }
    if (count != 0) return count;
    const uint16_t symbol = TakeBits(in, countBits);
    if (symbol >= alphabetSize) {
        MarkDamaged(in);
        return 0;
    }
    std::memset(lengths, 0, alphabetSize);
    for (uint32_t i = 0; i < tableEntries; ++i) table[i] = symbol;
    return 0;
}

// Decodes and consumes the long code at the front of the bit string, whose
// first tableBits bits gave the tree node `entry`.  Codes are at most 16
// bits and bitBuffer shows 16, so the code's remaining bits are all in view
// below the table index: the walk peeks at them and the whole code is
// consumed at once.  A walk that ends at a symbol whose code is not long
// cannot come from a sound table (only from an incomplete code's unused
// branch, or from a table an all-zero set of lengths left over from an
// earlier block) and is damage.
uint16_t ResolveLongCode(FilterInstance* in, uint16_t entry, uint16_t tableBits, uint16_t alphabetSize,
                         const uint8_t* lengths) {
    const uint16_t firstTreeBit = static_cast<uint16_t>(1u << (15 - tableBits));
    const uint16_t symbol = WalkOverflowTree(in, entry, in->bitBuffer, firstTreeBit, alphabetSize);
    if (in->errorFlag != 0) return 0;
    if (lengths[symbol] <= tableBits) {
        MarkDamaged(in);
        return 0;
    }
    AdvanceBits(in, lengths[symbol]);
    return symbol;
}

// Length-code lengths and position lengths: a count, then per entry a 3-bit
// value, where 7 is extended by one for each following 1 bit up to a 0 bit.
bool ReadPositionLengths(FilterInstance* in, uint16_t alphabetSize, uint8_t countBits, int16_t zeroRunIndex) {
    uint8_t* const lengths = in->views.positionLengths;
    uint16_t* const table = in->views.positionTable;
    const uint16_t count = ReadLengthCount(in, countBits, alphabetSize, lengths, table, kPositionTableEntries);
    if (count == 0) return in->errorFlag == 0;

    // A zero run ends at entry 6 at most, and count is at least 3 when one
    // is read, so i never passes alphabetSize (at least 14).
    uint16_t i = 0;
    while (i < count) {
        uint16_t length = in->bitBuffer >> 13;
        if (length == 7) {
            for (uint16_t mask = 1u << 12; mask != 0 && (in->bitBuffer & mask) != 0; mask >>= 1) ++length;
            // Above 16 no table can be built; refusing now also keeps the
            // advance within the 16 bits in view.
            if (length > kMaxCodeLength) return MarkDamaged(in);
        }
        AdvanceBits(in, static_cast<uint8_t>(length < 7 ? 3 : length - 3));
        lengths[i++] = static_cast<uint8_t>(length);
        if (i == zeroRunIndex) {
            const uint16_t zeros = TakeBits(in, 2);
            std::memset(lengths + i, 0, zeros);
            i = static_cast<uint16_t>(i + zeros);
        }
    }
    if (i < alphabetSize) std::memset(lengths + i, 0, alphabetSize - i);
    return BuildCodeTable(in, static_cast<int16_t>(alphabetSize), lengths, kPositionTableBits, table);
}

// Symbol lengths, coded with the length code now in positionTable.
bool ReadSymbolLengths(FilterInstance* in) {
    uint8_t* const lengths = in->views.symbolLengths;
    uint16_t* const table = in->views.symbolTable;
    const uint8_t* const codeLengths = in->views.positionLengths;
    const uint16_t* const codeTable = in->views.positionTable;
    const uint16_t count =
        ReadLengthCount(in, kSymbolCountBits, kSymbolAlphabet, lengths, table, kSymbolTableEntries);
    if (count == 0) return in->errorFlag == 0;

    uint16_t i = 0;
    while (i < count) {
        uint16_t code = codeTable[in->bitBuffer >> 8];
        if (code < kLengthCodeAlphabet) {
            AdvanceBits(in, codeLengths[code]);
        } else {
            code = ResolveLongCode(in, code, kPositionTableBits, kLengthCodeAlphabet, codeLengths);
            if (in->errorFlag != 0) return false;
        }
        if (code >= kFirstLengthSymbol) {
            lengths[i++] = static_cast<uint8_t>(code - 2);
            continue;
        }
        uint16_t zeros = 1;
        if (code == 1) zeros = static_cast<uint16_t>(TakeBits(in, 4) + 3);
        if (code == 2) zeros = static_cast<uint16_t>(TakeBits(in, 9) + 20);
        if (zeros > kSymbolAlphabet - i) return MarkDamaged(in);
        std::memset(lengths + i, 0, zeros);
        i = static_cast<uint16_t>(i + zeros);
    }
    if (i < kSymbolAlphabet) std::memset(lengths + i, 0, kSymbolAlphabet - i);
    return BuildCodeTable(in, static_cast<int16_t>(kSymbolAlphabet), lengths, kSymbolTableBits, table);
}

bool ReadBlockHeader(FilterInstance* in) {
    in->blockRemaining = TakeBits(in, 16);
    if (ReadPositionLengths(in, kLengthCodeAlphabet, kLengthCodeCountBits, kLengthCodeZeroRunIndex) &&
        ReadSymbolLengths(in) && ReadPositionLengths(in, in->positionAlphabet, in->positionCountBits, kNoZeroRun))
        return true;
    in->blockRemaining = 0;
    return false;
}

void StartBlock(FilterInstance* in, uint16_t positionAlphabet, uint16_t positionCountBits) {
    ResetBitReader(in);
    in->blockRemaining = 0;
    in->positionAlphabet = positionAlphabet;
    in->positionCountBits = positionCountBits;
}

}  // namespace

void StartBlockLh4Lh5(FilterInstance* in) { StartBlock(in, 14, 4); }
void StartBlockLh6(FilterInstance* in) { StartBlock(in, 16, 5); }
void StartBlockLh7(FilterInstance* in) { StartBlock(in, 17, 5); }

uint16_t DecodeBlockSymbol(FilterInstance* in) {
    // A header count of 0 wraps to 65535 below: the block serves 65536.
    if (in->blockRemaining == 0 && !ReadBlockHeader(in)) return 0;
    --in->blockRemaining;
    const uint16_t symbol = in->views.symbolTable[in->bitBuffer >> (16 - kSymbolTableBits)];
    if (symbol < kSymbolAlphabet) {
        AdvanceBits(in, in->views.symbolLengths[symbol]);
        return symbol;
    }
    return ResolveLongCode(in, symbol, kSymbolTableBits, kSymbolAlphabet, in->views.symbolLengths);
}

uint32_t DecodeBlockPosition(FilterInstance* in) {
    const uint16_t alphabet = in->positionAlphabet;
    const uint8_t* const lengths = in->views.positionLengths;
    uint16_t positionClass = in->views.positionTable[in->bitBuffer >> (16 - kPositionTableBits)];
    if (positionClass < alphabet) {
        AdvanceBits(in, lengths[positionClass]);
    } else {
        positionClass = ResolveLongCode(in, positionClass, kPositionTableBits, alphabet, lengths);
        if (in->errorFlag != 0) return 0;
    }
    // Class j > 0 covers distance codes 2^(j-1) to 2^j - 1.
    if (positionClass <= 1) return positionClass;
    const uint8_t extraBits = static_cast<uint8_t>(positionClass - 1);
    return (1u << extraBits) + TakeBits(in, extraBits);
}

}  // namespace lzhf
