// The commands that write an archive: create, add and delete.
#pragma once

#include <functional>

#include "library.h"
#include "options.h"

namespace lzh {

// Runs create, add or delete and answers the exit code.  `library` loads
// the filter, which reading an archive to rewrite needs (create never does).
int RunWriteCommand(const Options& options, const std::function<const lzhhost::Library&()>& library);

}  // namespace lzh
