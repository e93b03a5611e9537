// Extraction of one listed member into the host's sink.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// Rows of the MethodTable.  Rows 0, 8 and 14 are stored copies; every other row
// runs the window decoder with that row's method contract (window.cpp).
enum MethodRow : uint16_t {
    kRowLh0 = 0,
    kRowLh1,
    kRowLh2,
    kRowLh3,
    kRowLh4,
    kRowLh5,
    kRowLhs,
    kRowLz5,   // 4 KB small window with a preset pattern
    kRowLz4,   // stored
    kRowLzs,   // 2 KB small window, as -lhs-
    kRowLh6,
    kRowLh7,
    kRowPm1,
    kRowPm2,
    kRowPm0,   // stored
    kMethodRows
};

inline constexpr char kMethodTable[kMethodRows][6] = {
    "-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
    "-lhs-", "-lz5-", "-lz4-", "-lzs-", "-lh6-", "-lh7-",
    "-pm1-", "-pm2-", "-pm0-",
};

inline constexpr uint16_t kStoredChunkBytes = 8192;

// The row whose identifier equals the first 5 bytes of method, or
// kMethodRows when none does.
uint16_t FindMethodRow(const char* method);

// The body of VwDoSpecial.
int16_t ExtractRequested(FilterInstance* in, HostStream* stream, ExtractRequest* request,
                         ProgressCallback progress, void* progressUser, uint16_t* resultWord);

// Parses the member header at the stream's position and delivers the
// member; answers 0 when exactly its bytes reached the sink, else 1.
uint16_t ExtractMember(FilterInstance* in);

// Moves unpackedSize stored bytes from the stream to the sink.
void CopyStored(FilterInstance* in);

// Hands bytes of the current member to the sink, cut so that the member
// never exceeds its unpackedSize, and keeps deliveredCrc/deliveredCount.
// A sink that takes a different count marks the extraction failed.
// Answers the count the sink reports written.
uint32_t DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count);

}  // namespace lzhf
