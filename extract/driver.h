// Extraction of one listed member into the host's sink.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

int16_t ExtractRequested(FilterInstance* in, HostStream* stream, ExtractRequest* request,
                         ProgressCallback progress, void* progressUser, uint16_t* resultWord);

}  // namespace lzhf
