// The four commands, over one or more archives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lzhhost.h"

namespace lzh {

enum class Command { List, Test, Extract, Cat };

struct Options {
    Command command = Command::List;
    std::vector<std::string> archives;
    std::vector<std::string> patterns;  // members to act on; none: all
    bool dashes = false;                // the members were named after "--"
    bool json = false;                  // list
    bool force = false;                 // extract: overwrite existing files
    unsigned jobs = 1;                  // list, test: archives worked on at once
    std::string directory = ".";        // extract
    std::optional<std::string> encoding;
};

// Runs the command and answers the exit code.
int RunCommand(const Options& options, const lzhhost::Library& library);

// The reason of the first failed write to standard output; 0 when none failed.
int StandardOutputError();

}  // namespace lzh
