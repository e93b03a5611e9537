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
uint32_t ReadLengthCount(BitReader& br, uint32_t countBits, uint32_t alphabetSize, uint8_t* lengths, uint32_t* table,
                         uint32_t tableBits) {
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

constexpr uint32_t kLongestLength = 509 - kLengthBias;
constexpr uint32_t kLharkLongestLength = 514;
static_assert(3 + kLharkLongestLength + kMatchOverrunBytes <= kWindowSlackBytes,
              "a run's spill fits in the slack after the ring");

// Symbols 256..509 are lengths 3..256.  Class j > 0 covers distance codes
// 2^(j-1) to 2^j - 1.
constexpr MatchCodes MakeBlockHuffmanCodes() {
    MatchCodes codes{};
    for (uint32_t s = 0; s < 256; ++s) codes.length[s] = (s + 256 - kLengthBias) << 5;
    codes.distance[0] = 0;
    for (uint32_t j = 1; j < 32; ++j) codes.distance[j] = (1u << (j - 1)) << 5 | (j - 1);
    return codes;
}

// LHARK: symbols 256..263 are lengths 3..10; from 264 on, groups of four
// take n = (symbol - 260) / 4 extra bits over bases (4 + symbol % 4) << n,
// plus 3; 288 is 514.  Codes 0..3 are distances 0..3; from 4 on,
// n = (c - 2) / 2 extra bits over bases (2 + c % 2) << n.  At most 16 + 6
// bits for a length, 16 + 14 for a distance.
constexpr MatchCodes MakeLharkCodes() {
    MatchCodes codes{};
    for (uint32_t s = 256; s < 512; ++s) {
        uint32_t code = (s - kLengthBias) << 5;
        if (s >= 264 && s < 288) {
            const uint32_t n = (s - 260) / 4;
            code = (((4 + s % 4) << n) + 3) << 5 | n;
        }
        if (s >= 288) code = kLharkLongestLength << 5;
        codes.length[s - 256] = code;
    }
    for (uint32_t c = 0; c < 32; ++c) {
        const uint32_t n = (c - 2) / 2;
        codes.distance[c] = c < 4 ? c << 5 : ((2 + c % 2) << n) << 5 | n;
    }
    return codes;
}

constexpr MatchCodes kBlockHuffmanCodes = MakeBlockHuffmanCodes();
constexpr MatchCodes kLharkCodes = MakeLharkCodes();

uint32_t TakeCoded(BitReader& br, uint32_t code) { return (code >> 5) + br.Take(code & 0x1F); }

// A distance entry that leads to the tree: the sign bit.  The high half of
// the others holds, with kDistanceBias added, a sum that may be below zero
// (BakeDistances), so that the sign bit stays clear.
constexpr uint64_t kDistanceNode = uint64_t{1} << 63;
constexpr uint32_t kDistanceBias = 1u << 30;

// Table entries below this are literals that the table resolves.
constexpr uint32_t kFirstMatchEntry = 256u << 8;

// A match whose codes the tables resolve takes at most 34 bits in every
// method up to -lh7-'s 17 classes: 11 for the symbol, 8 for the class and
// at most 15 extra bits.  After it, a refill's 56 bits still hold the 11
// that look up the next symbol, so a run of these methods looks it up
// before the copy and the next refill.
constexpr uint32_t kClassesWithPreload = 17;

// A match's source, as a run takes it from a distance entry, is its base
// cut to the window plus its extra bits: that never passes the window
// (which a distance longer than the window, in damaged data, would reach
// as far as it would in a ring of one window).
constexpr bool BasesStayInTheWindow(const MatchCodes& codes, MethodFamily family) {
    for (const MethodParameters& method : kMethodParameters) {
        if (method.family != family) continue;
        const uint32_t mask = (1u << method.windowBits) - 1;
        for (uint32_t c = 0; c < method.positionAlphabet; ++c) {
            const uint32_t base = (codes.distance[c] >> 5) & mask;
            const uint32_t extra = (1u << (codes.distance[c] & 0x1F)) - 1;
            if (base + extra > mask) return false;
        }
    }
    return true;
}
static_assert(BasesStayInTheWindow(kBlockHuffmanCodes, MethodFamily::kBlockHuffman) &&
              BasesStayInTheWindow(kLharkCodes, MethodFamily::kLhark));

}  // namespace

BlockHuffmanFamily::BlockHuffmanFamily(FilterInstance* in, BitReader&, const MethodParameters& method, uint8_t*)
    : in_(in),
      codes_(method.family == MethodFamily::kLhark ? &kLharkCodes : &kBlockHuffmanCodes),
      symbolTable_(in->views.symbolTable),
      symbolLengths_(in->views.symbolLengths),
      positionTable_(in->views.positionTable),
      positionLengths_(in->views.positionLengths),
      positionAlphabet_(method.positionAlphabet),
      positionCountBits_(method.positionCountBits),
      symbolAlphabet_(method.symbolAlphabet),
      windowMask_((1u << method.windowBits) - 1),
      runMargin_(3 + (method.family == MethodFamily::kLhark ? kLharkLongestLength : kLongestLength)) {}

// A header count of 0 serves 65536 symbols.
[[gnu::noinline]] bool BlockHuffmanFamily::ReadBlockHeader(BitReader& br) {
    blockRemaining_ = br.TakeRefilled(16);
    if (blockRemaining_ == 0) blockRemaining_ = 0x10000;
    const bool read =
        ReadPositionLengths(in_, br, kLengthCodeAlphabet, kLengthCodeCountBits, kLengthCodeZeroRunIndex) &&
        ReadSymbolLengths(in_, br, symbolAlphabet_) &&
        ReadPositionLengths(in_, br, positionAlphabet_, positionCountBits_, kNoZeroRun);
    br.Refill();
    distancesBaked_ = false;
    if (read) return true;
    br.Fail();
    blockRemaining_ = 0;
    return false;
}

// A distance entry resolves a position code and its extra bits at once.
// Its low byte is the bits they take together, t (consumed whole, as
// BitReader::SkipEntry does), the next 63 - t; the high half makes the
// match's source from those t bits: in bytes back, the base cut to the
// window plus one plus the extra bits, that is the high half (less
// kDistanceBias) plus the t bits, whose codeword part it takes off again.
// Entries that lead to the tree are kDistanceNode.  A code fills a run of
// equal entries that share one codeword, so each run is worked out once.
void BlockHuffmanFamily::BakeDistances() {
    static_assert(kDistanceEntries == kPositionTableEntries);
    distancesBaked_ = true;
    uint32_t lastEntry = kNodeEntry;
    uint32_t lastCodeword = 0;
    uint64_t baked = kDistanceNode;
    for (uint32_t i = 0; i < kPositionTableEntries; ++i) {
        const uint32_t entry = positionTable_[i];
        const uint32_t codeLength = entry & kEntryLengthMask;
        const uint32_t codeword = i >> (kPositionTableBits - codeLength);
        if ((entry & kNodeEntry) != 0) {
            baked = kDistanceNode;
        } else if (entry != lastEntry || codeword != lastCodeword) {
            const uint32_t code = codes_->distance[entry >> 8];
            const uint32_t extra = code & 0x1F;
            const uint32_t taken = codeLength + extra;
            const uint32_t back = ((code >> 5) & windowMask_) + 1 - (codeword << extra) + kDistanceBias;
            baked = uint64_t{back} << 32 | (63 - taken) << 8 | taken;
        }
        lastEntry = entry;
        lastCodeword = codeword;
        distances_[i] = baked;
    }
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

uint32_t BlockHuffmanFamily::DecodeSymbol(BitReader& br, const WindowPlace&) {
    const uint32_t symbol = DecodeCodeSymbol(br);
    if (symbol < 256) return symbol;
    return TakeCoded(br, codes_->length[symbol - 256]) + kLengthBias;
}

uint32_t BlockHuffmanFamily::DecodeDistance(BitReader& br, const WindowPlace&) {
    return TakeCoded(br, codes_->distance[DecodePositionCode(br)]);
}

// Blocks too short for a run (tiny blocks in hostile data) never pay for
// the distance table.
uint32_t BlockHuffmanFamily::DecodeRun(BitReader& br, const WindowRun& run, uint32_t pos, uint32_t limit) {
    if (blockRemaining_ < kRunItems || pos >= limit) return pos;
    if (!distancesBaked_) BakeDistances();
    if (codes_ != &kBlockHuffmanCodes) return Run<false, false>(br, run, pos, limit);
    if (positionAlphabet_ > kClassesWithPreload) return Run<true, false>(br, run, pos, limit);
    return Run<true, true>(br, run, pos, limit);
}

// Each pass refills, then decodes up to four literals, or up to three and a
// match.  A refill leaves at least 56 bits in view, a literal the table
// resolves takes at most kSymbolTableBits, and a match at most 16 + 6 + 8
// + 18 (LHARK's extra length bits, -lhx-'s largest class); the pass
// refills again before a match that follows literals (with kPreload, one
// that follows two or three).  A code the tables leave to the tree ends
// the run before its item: the loop decodes it.
// kPreload: the next pass's first symbol is looked up from the bits in
// view at the end of this one (kClassesWithPreload); the refill that
// follows leaves those bits as they are.
//
// The number of passes is set at the start: each takes at most kRunItems
// symbols of the block and reads at most two words of the buffer, each
// after moving up to 7 bytes on, and one more word may go before the
// first pass.
// kPlainLengths: match symbols are lengths plus kLengthBias, no extra bits.
template <bool kPlainLengths, bool kPreload>
uint32_t BlockHuffmanFamily::Run(BitReader& brIn, const WindowRun& run, uint32_t pos, uint32_t limit) {
    constexpr uint32_t kPassBytes = 14;
    const auto unread = static_cast<uint32_t>(brIn.end - brIn.next);
    if (unread < kPassBytes + 8) return pos;
    uint32_t passes = (unread - 8) / kPassBytes;
    if (passes > blockRemaining_ / kRunItems) passes = blockRemaining_ / kRunItems;

    BitReader br = brIn;
    uint8_t* out = run.window + pos;
    uint8_t* const outLimit = run.window + limit;
    const uint32_t* const symbols = symbolTable_;
    const uint64_t* const distances = distances_;
    const MatchCodes& codes = *codes_;
    uint32_t left = blockRemaining_;
    uint32_t entry = 0;
    if constexpr (kPreload) {
        br.RefillEntries();
        entry = symbols[br.Peek(kSymbolTableBits)];
    }
    do {
        br.RefillEntries();
        if constexpr (!kPreload) entry = symbols[br.Peek(kSymbolTableBits)];
        if (entry < kFirstMatchEntry) {
            br.SkipEntry(entry);
            *out++ = static_cast<uint8_t>(entry >> 8);
            entry = symbols[br.Peek(kSymbolTableBits)];
            if (entry < kFirstMatchEntry) {
                br.SkipEntry(entry);
                *out++ = static_cast<uint8_t>(entry >> 8);
                entry = symbols[br.Peek(kSymbolTableBits)];
                if (entry < kFirstMatchEntry) {
                    br.SkipEntry(entry);
                    *out++ = static_cast<uint8_t>(entry >> 8);
                    entry = symbols[br.Peek(kSymbolTableBits)];
                    if (entry < kFirstMatchEntry) {
                        br.SkipEntry(entry);
                        *out++ = static_cast<uint8_t>(entry >> 8);
                        left -= 4;
                        if constexpr (kPreload) entry = symbols[br.Peek(kSymbolTableBits)];
                        continue;
                    }
                    --left;
                }
                --left;
                if constexpr (kPreload) br.RefillEntries();  // for the match and the next lookup
            }
            --left;
            if constexpr (!kPreload) br.RefillEntries();
        }
        if (static_cast<int32_t>(entry) < 0) break;  // a node
        uint32_t length;
        uint64_t code;
        if constexpr (kPlainLengths) {
            code = distances[(br.bits << (entry & 63)) >> (64 - kPositionTableBits)];
            if (static_cast<int64_t>(code) < 0) break;  // kDistanceNode
            br.SkipEntry(entry);
            length = (entry >> 8) - kLengthBias;
        } else {
            BitReader after = br;
            after.SkipEntry(entry);
            length = TakeCoded(after, codes.length[(entry >> 8) - 256]);
            code = distances[after.Peek(kPositionTableBits)];
            if (static_cast<int64_t>(code) < 0) break;  // kDistanceNode
            br = after;
        }
        --left;
        const uint64_t taken = (br.bits >> 1) >> ((code >> 8) & 63);
        br.SkipEntry(static_cast<uint32_t>(code));
        if constexpr (kPreload) entry = symbols[br.Peek(kSymbolTableBits)];
        CopyRunMatchTo(out, static_cast<uint32_t>(code >> 32) + static_cast<uint32_t>(taken) - kDistanceBias, length);
        out += length;
    } while (out < outLimit && --passes != 0);
    br.EndEntries();
    blockRemaining_ = left;
    brIn = br;
    return static_cast<uint32_t>(out - run.window);
}

namespace {

[[gnu::flatten]] void DecodeBlockHuffmanPortably(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<BlockHuffmanFamily>(in, method);
}

#if defined(__x86_64__)
// The same loop where the processor shifts by a register without moving
// the count to cl first (shlx, shrx): every item of a run shifts the bit
// buffer by a table entry's length.
[[gnu::flatten, gnu::target("bmi2")]] void DecodeBlockHuffmanBmi2(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<BlockHuffmanFamily>(in, method);
}
#endif

}  // namespace

void DecodeBlockHuffmanMember(FilterInstance* in, const MethodParameters& method) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("bmi2")) {
        DecodeBlockHuffmanBmi2(in, method);
        return;
    }
#endif
    DecodeBlockHuffmanPortably(in, method);
}

[[gnu::flatten]] void DecodeLharkMember(FilterInstance* in, const MethodParameters& method) {
    DecodeWithWindow<BlockHuffmanFamily>(in, method);
}

}  // namespace lzhf
