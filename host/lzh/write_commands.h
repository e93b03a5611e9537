// The commands that write an archive: create, add and delete.
#pragma once

#include "library.h"
#include "options.h"

namespace lzh {

// Runs create, add or delete and answers the exit code.
int RunWriteCommand(const Options& options, const lzhhost::Library& library);

}  // namespace lzh
