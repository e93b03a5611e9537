// Delivery of a member's bytes to the host's sink, shared by the stored
// copy and the window loop: every byte the sink receives passes through
// DeliverToSink, which keeps the member within its stated size and computes
// the CRC that decides whether the member counts as delivered.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// Hands bytes of the current member to the sink, cut so that the member
// never exceeds its unpackedSize, and keeps deliveredCrc/deliveredCount.
// A sink that takes a different count marks the extraction failed.
void DeliverToSink(FilterInstance* in, const uint8_t* bytes, uint32_t count);

}  // namespace lzhf
