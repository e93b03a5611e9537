// The sliding-window decode loop.  Every compressed method is a row of
// constants and three operations (the method contract); the loop keeps the
// recent output in a power-of-two ring, stores literals, copies matches out
// of the ring's past, and hands the ring to the sink each time it fills.
//
// The driver has set compressedLeft to the member's data length before the
// loop starts; the bit-reading methods never read past it.
#include "window.h"

#include <cstring>

#include "../interface/host_services.h"
#include "adaptive_huffman.h"
#include "block_huffman.h"
#include "driver.h"
#include "pm1.h"
#include "pm2.h"
#include "pmarc_common.h"
#include "small_window.h"
#include "static_tree.h"

namespace lzhf {

namespace {

constexpr uint8_t kWindowFill = 0x20;
constexpr uint16_t kLengthBias = 253;      // symbol 256 is a match of 3 bytes
constexpr uint16_t kLhsLengthBias = 254;   // symbol 256 is a match of 2 bytes

// Indexed by MethodRow.  The stored rows have no contract.
constexpr MethodContract kMethodContracts[kMethodRows] = {
    /* -lh0- */ {0, nullptr, nullptr, nullptr, 0},
    /* -lh1- */ {12, StartLh1, DecodeAdaptiveSymbol, DecodeTablePosition, kLengthBias},
    /* -lh2- */ {13, StartLh2, DecodeAdaptiveSymbol, DecodeAdaptivePosition, kLengthBias},
    /* -lh3- */ {13, StartLh3, DecodeStaticTreeSymbol, DecodeTablePosition, kLengthBias},
    /* -lh4- */ {12, StartBlockLh4Lh5, DecodeBlockSymbol, DecodeBlockPosition, kLengthBias},
    /* -lh5- */ {13, StartBlockLh4Lh5, DecodeBlockSymbol, DecodeBlockPosition, kLengthBias},
    /* -lhs- */ {11, StartLhs, DecodeLhsSymbol, DecodeLhsPosition, kLhsLengthBias},
    /* -lz5- */ {12, PresetSmallWindow, DecodeLz5Symbol, DecodeLz5Position, kLengthBias},
    /* -lz4- */ {0, nullptr, nullptr, nullptr, 0},
    /* -lzs- */ {11, StartLhs, DecodeLhsSymbol, DecodeLhsPosition, kLhsLengthBias},
    /* -lh6- */ {15, StartBlockLh6, DecodeBlockSymbol, DecodeBlockPosition, kLengthBias},
    /* -lh7- */ {16, StartBlockLh7, DecodeBlockSymbol, DecodeBlockPosition, kLengthBias},
    /* -pm1- */ {14, StartPm1, DecodePm1Symbol, DecodePm1Position, kPmarcLengthBias},
    /* -pm2- */ {13, StartPm2, DecodePm2Symbol, DecodePm2Position, kPmarcLengthBias},
    /* -pm0- */ {0, nullptr, nullptr, nullptr, 0},
};
static_assert((1u << kMethodContracts[kRowLh7].windowBits) <= kWindowBytes);

// Hands the full window to the sink and reports the percent delivered,
// the window just written included.  Answers false when the loop must end:
// a cancel, or a sink that did not take the window.
bool FlushWindow(FilterInstance* in, uint32_t* remaining) {
    const uint32_t size = in->windowSize;
    const auto total = static_cast<uint32_t>(in->header.unpackedSize);
    in->streamPosition = TellStream(in->hostStream);
    DeliverToSink(in, in->views.window, size);
    *remaining = *remaining > size ? *remaining - size : 0;
    in->windowPos = 0;
    if (in->errorFlag != 0) return false;
    if (ReportProgress(in, PercentDone(total - *remaining, total))) {
        in->errorFlag = 1;
        return false;
    }
    return true;
}

}  // namespace

// The decoders read windowPos and producedCount (small-window positions,
// the -lh2- position alphabet), so both are written back before each call;
// everything else stays in locals.  A decoder that finds the data damaged
// sets errorFlag, and the loop ends before anything more reaches the sink.
void WindowDecoder(FilterInstance* in) {
    const uint16_t row = in->header.methodIndex;
    if (row >= kMethodRows || kMethodContracts[row].startDecode == nullptr) {
        in->errorFlag = 1;
        return;
    }
    const MethodContract& method = kMethodContracts[row];

    in->windowBits = method.windowBits;
    in->windowSize = 1u << method.windowBits;
    uint8_t* const window = in->views.window;
    std::memset(window, kWindowFill, in->windowSize);
    method.startDecode(in);

    const uint32_t size = in->windowSize;
    const uint32_t mask = size - 1;
    const auto total = static_cast<uint32_t>(in->header.unpackedSize);
    uint32_t remaining = total;
    in->windowPos = 0;
    in->producedCount = 0;
    if (in->errorFlag != 0) return;

    uint32_t pos = 0;
    uint64_t produced = 0;  // a last match may run past a size near 2^32
    while (produced < total) {
        in->windowPos = pos;
        in->producedCount = static_cast<uint32_t>(produced);
        const uint16_t symbol = method.decodeSymbol(in);
        if (in->errorFlag != 0) return;

        if (symbol < 256) {
            window[pos] = static_cast<uint8_t>(symbol);
            ++produced;
            if (++pos == size) {
                if (!FlushWindow(in, &remaining)) return;
                pos = 0;
            }
            continue;
        }

        uint32_t length = symbol - method.lengthBias;
        const uint32_t distance = method.decodePosition(in);
        if (in->errorFlag != 0) return;
        produced += length;
        uint32_t from = (pos - distance - 1) & mask;

        // Byte by byte in order, so that a match closer than its length
        // repeats what it has just written.
        if (pos + length < size && from + length <= size) {
            uint8_t* to = window + pos;
            const uint8_t* source = window + from;
            for (uint32_t i = 0; i < length; ++i) to[i] = source[i];
            pos += length;
            continue;
        }
        while (length-- > 0) {
            window[pos] = window[from];
            from = (from + 1) & mask;
            if (++pos == size) {
                if (!FlushWindow(in, &remaining)) return;
                pos = 0;
            }
        }
    }

    in->windowPos = pos;
    in->producedCount = static_cast<uint32_t>(produced);
    if (pos != 0) {
        in->streamPosition = TellStream(in->hostStream);
        DeliverToSink(in, window, pos);
    }
    ReportProgress(in, 100);
}

}  // namespace lzhf
