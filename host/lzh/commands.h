// The four commands, over one or more archives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library.h"

namespace lzh {

enum class Command { List, Test, Extract, Cat };

struct Options {
    Command command = Command::List;
    std::vector<std::string> archives;
    std::vector<std::string> patterns;  // members to act on; none: all
    bool dashes = false;                // the members were named after "--"
    bool json = false;                  // list
    bool verbose = false;               // list: every header field
    bool quiet = false;                 // test, extract: errors only
    bool utc = false;                   // DOS times are UTC, times are shown in UTC
    bool force = false;                 // extract: overwrite existing files
    bool dryRun = false;                // extract: say what would be written
    bool restorePermissions = true;     // extract
    bool unsafeLinks = false;           // extract: links that may lead outside
    unsigned jobs = 1;                  // list, test: archives worked on at once
    std::string directory = ".";        // extract
    std::optional<std::string> encoding;
    std::string standardInput;  // what to open for the archive "-"
};

// True when `path` ends in a suffix archives have (.lzh, .lha, .lzs, .exe, .run).
bool HasArchiveSuffix(const std::string& path);

// Runs the command and answers the exit code.
int RunCommand(const Options& options, const lzhhost::Library& library);

}  // namespace lzh
