// The MethodTable: every method identifier the filter extracts, and what
// each row selects.  The driver finds the row; the stored copy and the
// window loop read its parameters.
#pragma once

#include <cstdint>

namespace lzhf {

// Rows of the MethodTable.  Rows 0, 8 and 14 are stored copies; every other
// row runs the window loop with its family.
enum MethodRow : uint16_t {
    kRowLh0 = 0,
    kRowLh1,
    kRowLh2,
    kRowLh3,
    kRowLh4,
    kRowLh5,
    kRowLhs,
    kRowLz5,  // 4 KB small window with a preset pattern
    kRowLz4,  // stored
    kRowLzs,  // 2 KB small window, as -lhs-
    kRowLh6,
    kRowLh7,
    kRowPm1,
    kRowPm2,
    kRowPm0,    // stored
    kRowLhx,    // -lh7- with a 512 KiB window
    kRowLhark,  // LHARK's own code under -lh7- (level 1, OS byte 0x20); -lk7- names it
    kMethodRows
};

inline constexpr char kMethodTable[kMethodRows][6] = {
    "-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lhs-", "-lz5-", "-lz4-",
    "-lzs-", "-lh6-", "-lh7-", "-pm1-", "-pm2-", "-pm0-", "-lhx-", "-lk7-",
};

enum class MethodFamily : uint8_t { kStored, kAdaptive, kStaticTree, kBlockHuffman, kLhark, kLhs, kLz5, kPm1, kPm2 };

struct MethodParameters {
    MethodFamily family;
    uint8_t windowBits;
    uint16_t lengthBias;        // symbol - lengthBias = match length
    uint8_t positionAlphabet;   // position codes: block Huffman classes, -lh1-'s fixed code
    uint8_t positionCountBits;  // block Huffman: width of their count
    uint16_t symbolAlphabet;    // block Huffman: literal and length symbols
};

// Windows up to this size use the window buffer allocated at open; larger
// ones (-lhx-) a buffer allocated when such a member is extracted.
inline constexpr uint8_t kOpenWindowBits = 16;
inline constexpr uint8_t kLargeWindowBits = 19;

inline constexpr uint16_t kLengthBias = 253;       // symbol 256 is a match of 3 bytes
inline constexpr uint16_t kShortLengthBias = 254;  // symbol 256 is a match of 2 bytes

inline constexpr MethodParameters kMethodParameters[kMethodRows] = {
    /* -lh0- */ {MethodFamily::kStored, 0, 0, 0, 0, 0},
    /* -lh1- */ {MethodFamily::kAdaptive, 12, kLengthBias, 64, 0, 0},
    /* -lh2- */ {MethodFamily::kAdaptive, 13, kLengthBias, 0, 0, 0},
    /* -lh3- */ {MethodFamily::kStaticTree, 13, kLengthBias, 0, 0, 0},
    /* -lh4- */ {MethodFamily::kBlockHuffman, 12, kLengthBias, 14, 4, 510},
    /* -lh5- */ {MethodFamily::kBlockHuffman, 13, kLengthBias, 14, 4, 510},
    /* -lhs- */ {MethodFamily::kLhs, 11, kShortLengthBias, 0, 0, 0},
    /* -lz5- */ {MethodFamily::kLz5, 12, kLengthBias, 0, 0, 0},
    /* -lz4- */ {MethodFamily::kStored, 0, 0, 0, 0, 0},
    /* -lzs- */ {MethodFamily::kLhs, 11, kShortLengthBias, 0, 0, 0},
    /* -lh6- */ {MethodFamily::kBlockHuffman, 15, kLengthBias, 16, 5, 510},
    /* -lh7- */ {MethodFamily::kBlockHuffman, 16, kLengthBias, 17, 5, 510},
    /* -pm1- */ {MethodFamily::kPm1, 14, kShortLengthBias, 0, 0, 0},
    /* -pm2- */ {MethodFamily::kPm2, 13, kShortLengthBias, 0, 0, 0},
    /* -pm0- */ {MethodFamily::kStored, 0, 0, 0, 0, 0},
    /* -lhx- */ {MethodFamily::kBlockHuffman, kLargeWindowBits, kLengthBias, 20, 5, 510},
    /* -lk7- */ {MethodFamily::kLhark, 16, kLengthBias, 32, 6, 289},
};

inline constexpr uint16_t kStoredChunkBytes = 8192;

// The row whose identifier equals the first 5 bytes of method, or
// kMethodRows when none does.  (LHARK's members say -lh7-; the driver
// tells them by their header.)
constexpr uint16_t FindMethodRow(const char* method) {
    for (uint16_t row = 0; row < kMethodRows; ++row) {
        int i = 0;
        while (i < 5 && method[i] == kMethodTable[row][i]) ++i;
        if (i == 5) return row;
    }
    return kMethodRows;
}

}  // namespace lzhf
