// The four commands, over one or more archives.
#pragma once

#include "library.h"
#include "options.h"

namespace lzh {

// Runs the command and answers the exit code.
int RunCommand(const Options& options, const lzhhost::Library& library);

}  // namespace lzh
