// Extraction of one listed member into the host's sink: the body of
// VwDoSpecial.  The driver finds the member's header, parses it again,
// chooses the method's row, and runs the stored copy or the window loop.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// The body of VwDoSpecial.
int16_t ExtractRequested(FilterInstance* in, HostStream* stream, ExtractRequest* request, ProgressCallback progress,
                         void* progressUser, uint16_t* resultWord);

// Parses the member header at the stream's position and delivers the
// member; answers 0 when exactly its bytes reached the sink, else 1.
uint16_t ExtractMember(FilterInstance* in);

}  // namespace lzhf
