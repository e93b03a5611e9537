// The archive listing: the "Archive Section", one row per member, and the
// table of header offsets that extraction reads.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

int16_t DeclareArchiveSection(FilterInstance* in);
int16_t ListMembers(FilterInstance* in, HostStream* stream);

}  // namespace lzhf
