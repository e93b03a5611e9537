// Placeholder until extraction lands: every request is refused.
#include "driver.h"

#include "../interface/output_routines.h"

namespace lzhf {

int16_t ExtractRequested(FilterInstance* in, HostStream*, ExtractRequest*, ProgressCallback, void*, uint16_t*) {
    return HasRoutine(in, LZHF_ROUTINE_ABORT_PROCESSING) ? AbortProcessing(in) : 1;
}

}  // namespace lzhf
