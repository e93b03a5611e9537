// lzh: list, test and extract LZH archives through the LZH filter library.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "archive_view.h"
#include "commands.h"
#include "locate.h"
#include "lzhhost.h"
#include "names.h"

namespace {

using lzh::Command;
using lzh::Options;

constexpr const char* kToolHelp =
    "Usage: lzh COMMAND [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]\n"
    "\n"
    "Lists, tests and extracts LZH archives, self-extracting ones included.\n"
    "\n"
    "Commands:\n"
    "  list, l      show the members of each archive\n"
    "  test, t      check every member's contents\n"
    "  extract, x   recreate the members as files\n"
    "  cat, p       write the members' contents to standard output\n"
    "\n"
    "MEMBER names or glob patterns choose members; a directory's name chooses\n"
    "everything under it.  The first argument is an archive; each later one is\n"
    "an archive when it names an existing file, else a member.  Everything\n"
    "after \"--\" is a member.\n"
    "\n"
    "  -h, --help      show this help (or a command's: lzh COMMAND --help)\n"
    "      --version   show the version\n"
    "\n"
    "Exit status: 0 all well, 1 a member or archive failed, 2 usage error or a\n"
    "file that is not an LZH archive, 130 interrupted.\n";

const std::map<Command, const char*> kCommandHelp = {
    {Command::List,
     "Usage: lzh list [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: l)\n"
     "\n"
     "Shows each member's size, modification time, the system that stored it\n"
     "and its name, then a total line.\n"
     "\n"
     "      --json           one JSON document per archive, one per line\n"
     "  -j, --jobs N         read N archives at once (output stays in order)\n"
     "      --encoding NAME  read stored names in encoding NAME (default:\n"
     "                       UTF-8 when valid, otherwise CP932)\n"},
    {Command::Test,
     "Usage: lzh test [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: t)\n"
     "\n"
     "Decodes every member without writing it and checks its contents.\n"
     "Prints one line per member (directories aside) and a summary; exit\n"
     "status 1 if any failed.\n"
     "\n"
     "  -j, --jobs N         test N archives at once (output stays in order)\n"
     "      --encoding NAME  read stored names in encoding NAME\n"},
    {Command::Extract,
     "Usage: lzh extract [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: x)\n"
     "\n"
     "Recreates the members, directories included, under the target directory\n"
     "and restores their modification times (DOS times are read as UTC).\n"
     "An existing directory is used as it is.  Names that are\n"
     "absolute, carry a drive prefix or a \"..\" component, or lead through a\n"
     "symbolic link are refused.  Symbolic links are not created.\n"
     "\n"
     "  -C, --directory DIR  extract under DIR (default: the current directory)\n"
     "  -f, --force          overwrite existing files\n"
     "      --encoding NAME  read stored names in encoding NAME\n"},
    {Command::Cat,
     "Usage: lzh cat [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: p)\n"
     "\n"
     "Writes the contents of the members, one after another, to standard output.\n"
     "\n"
     "      --encoding NAME  read stored names in encoding NAME\n"},
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<Command> CommandNamed(const std::string& word) {
    static const std::map<std::string, Command> names = {
        {"list", Command::List},       {"l", Command::List}, {"test", Command::Test}, {"t", Command::Test},
        {"extract", Command::Extract}, {"x", Command::Extract}, {"cat", Command::Cat}, {"p", Command::Cat}};
    auto found = names.find(word);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

unsigned ParseJobs(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || jobs < 1 || jobs > 256 || text[0] == '-')
        throw UsageError("-j wants a number of jobs from 1 to 256, not \"" + lzh::ShowText(text) + "\"");
    return static_cast<unsigned>(jobs);
}

bool NamesExistingFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Reads the options of `command`; answers false when help was asked for.
bool ParseCommandLine(int argc, char** argv, Options& options) {
    const std::string commandName = argv[1];
    auto allowed = [&](bool ok, const std::string& option) {
        if (!ok) throw UsageError("option " + option + " does not apply to " + commandName);
    };
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const std::string& option) -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + option + " needs a value");
            return argv[++i];
        };
        const bool listOrTest = options.command == Command::List || options.command == Command::Test;
        if (arg == "--") {
            options.patterns.insert(options.patterns.end(), argv + i + 1, argv + argc);
            options.dashes = true;
            break;
        } else if (arg == "-h" || arg == "--help") {
            return false;
        } else if (arg == "--json") {
            allowed(options.command == Command::List, arg);
            options.json = true;
        } else if (arg == "-f" || arg == "--force") {
            allowed(options.command == Command::Extract, arg);
            options.force = true;
        } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || (arg.rfind("-j", 0) == 0)) {
            allowed(listOrTest, "-j");
            std::string text = arg == "-j" || arg == "--jobs" ? value(arg)
                               : arg[1] == 'j'                 ? arg.substr(2)
                                                               : arg.substr(7);
            options.jobs = ParseJobs(text);
        } else if (arg == "-C" || arg == "--directory" || arg.rfind("--directory=", 0) == 0) {
            allowed(options.command == Command::Extract, "-C");
            options.directory = arg[1] == 'C' || arg == "--directory" ? value(arg) : arg.substr(12);
        } else if (arg == "--encoding" || arg.rfind("--encoding=", 0) == 0) {
            options.encoding = arg == "--encoding" ? value(arg) : arg.substr(11);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option \"" + lzh::ShowText(arg) + "\" for " + commandName);
        } else if (options.archives.empty() || NamesExistingFile(arg)) {
            options.archives.push_back(arg);
        } else {
            options.patterns.push_back(arg);
        }
    }
    if (options.archives.empty()) throw UsageError(commandName + " needs at least one archive");
    return true;
}

std::unique_ptr<lzhhost::Library> LoadFilter() {
    std::string why;
    for (const std::string& candidate : lzh::FilterLibraryCandidates()) {
        try {
            return std::make_unique<lzhhost::Library>(candidate);
        } catch (const std::exception& error) {
            why = error.what();
        }
    }
    throw std::runtime_error("the LZH filter library cannot be loaded (" + why +
                             "); set LZH_FILTER_LIBRARY to the path of liblzhfilter.so");
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kToolHelp, stderr);
        return lzh::kExitUnusable;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        std::fputs(kToolHelp, stdout);
        return lzh::kExitOk;
    }
    if (first == "--version") {
        std::printf("lzh %s\n", LZH_VERSION);
        return lzh::kExitOk;
    }
    std::optional<Command> command = CommandNamed(first);
    if (!command) throw UsageError("unknown command \"" + lzh::ShowText(first) + "\"");
    Options options;
    options.command = *command;
    if (!ParseCommandLine(argc, argv, options)) {
        std::fputs(kCommandHelp.at(*command), stdout);
        return lzh::kExitOk;
    }
    if (options.encoding) lzh::NameDecoder check(options.encoding);  // an unknown encoding is a usage error
    std::unique_ptr<lzhhost::Library> library = LoadFilter();
    return lzh::RunCommand(options, *library);
}

// A listing cut short by a full disk must not pass for a whole one.
int CheckStandardOutput(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = lzh::StandardOutputError() != 0 ? lzh::StandardOutputError() : errno;
    std::fprintf(stderr, "lzh: write error on standard output: %s\n", std::strerror(error));
    return std::max(status, lzh::kExitFailed);
}

int RunGuarded(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "lzh: %s (see lzh --help)\n", error.what());
        return lzh::kExitUnusable;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lzh: %s\n", error.what());
        return lzh::kExitUnusable;
    } catch (...) {
        std::fprintf(stderr, "lzh: unexpected failure\n");
        return lzh::kExitUnusable;
    }
}

}  // namespace

int main(int argc, char** argv) { return CheckStandardOutput(RunGuarded(argc, argv)); }
