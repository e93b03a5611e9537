// Delivery of a member's bytes to the host's sink, shared by the stored
// copy and the window loop: every byte the sink receives passes through
// DeliverToSink, which keeps the member within its stated size and computes
// the CRC that decides whether the member counts as delivered.  The window
// loop hands over whole windows, each with its progress report.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// Hands bytes of the current member to the sink, cut so that the member
// never exceeds its unpackedSize, and keeps deliveredCrc/deliveredCount.
// A sink that takes a different count marks the extraction failed.
void DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count);

// Hands the full window of `size` bytes to the sink and reports progress;
// answers false when the loop must end (a cancel, a sink that took less).
bool FlushWindow(FilterInstance* in, const uint8_t* window, uint32_t size, uint64_t* remaining);

// The end of a member: the last partial window, then 100.
void FinishWindow(FilterInstance* in, const uint8_t* window, uint32_t pos);

}  // namespace lzhf
