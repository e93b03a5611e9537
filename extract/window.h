// The window decoder: runs the current member's method family under the
// window loop (window_loop.h).
#pragma once

#include "../interface/instance.h"

namespace lzhf {

// Decodes the current member (methodIndex already chosen) into the sink.
// Reports a cancel or damaged data by setting errorFlag.
void WindowDecoder(FilterInstance* in);

}  // namespace lzhf
