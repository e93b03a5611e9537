// The four commands, over one or more archives.
#pragma once

#include <string>

#include "library.h"
#include "options.h"

namespace lzh {

// Runs the command and answers the exit code.
int RunCommand(const Options& options, const lzhhost::Library& library);

// True when the member pattern (a name or glob pattern; a directory's
// name chooses everything under it) chooses the member named `name`.
bool PatternMatches(const std::string& pattern, const std::string& name);

}  // namespace lzh
