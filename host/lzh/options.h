// lzh's command line: the command, its options and its archives and members.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lzh {

enum class Command { List, Test, Extract, Cat, Create, Add, Delete };

// The commands that write an archive.
constexpr bool Writes(Command command) {
    return command == Command::Create || command == Command::Add || command == Command::Delete;
}

struct Options {
    Command command = Command::List;
    std::vector<std::string> archives;    // "-": standard input
    std::vector<std::string> patterns;    // members to act on; none: all
    std::vector<std::string> inputs;      // create, add: the paths to take in
    bool dashes = false;                  // the members were named after "--"
    bool json = false;                    // list
    bool verbose = false;                 // list: every header field
    bool namesOnly = false;               // list: one name a line
    bool nulEnded = false;                // list: names only, each ended by a NUL
    bool quiet = false;                   // test, extract: errors only
    bool utc = false;                     // DOS times are UTC, times are shown in UTC
    bool recover = true;                  // go on past damage to the members after it
    bool force = false;                   // extract: overwrite existing files
    bool keepOld = false;                 // extract: leave existing files as they are
    bool dryRun = false;                  // extract: say what would be written
    bool keepDamaged = false;             // extract: keep what decodes of a damaged member as NAME.damaged
    bool restorePermissions = true;       // extract
    bool unsafeLinks = false;             // extract: links that may lead outside
    bool junkPaths = false;               // extract: every file straight under the target
    unsigned stripComponents = 0;         // extract: leading name components dropped
    unsigned jobs = 1;                    // list, test: archives worked on at once
    std::string directory = ".";          // extract: the target; create, add: where the inputs are
    std::optional<std::string> encoding;  // of the names read, or (create, add) written
    // create, add:
    std::string method = "lh5";         // lh0, lh5, lh6 or lh7
    int effort = 5;                     // 1 to 9
    unsigned headerLevel = 2;           // 0, 1 or 2
    std::vector<std::string> excludes;  // glob patterns of names not to take in
    bool followLinks = false;           // store what links lead to, not the links
};

// A command line that cannot be followed; the message says why.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// True when `path` ends in a suffix archives have (.lzh, .lha, .lzs, .exe, .run).
bool HasArchiveSuffix(std::string_view path);

// What the command line asks for.
struct Request {
    // Missing: no command was given.
    enum class Kind { Run, Help, CommandHelp, Version, Missing };
    Kind kind = Kind::Run;
    Options options;  // for Run and CommandHelp, the command
};

// Reads the command line.  Throws UsageError when it cannot be followed.
Request ParseArguments(int argc, char** argv);

// The tool's help, and one command's.
const char* ToolHelp();
const char* CommandHelp(Command command);

}  // namespace lzh
