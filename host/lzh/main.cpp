// lzh: list, test and extract LZH archives through the LZH filter library.
#include <sys/stat.h>
#include <unistd.h>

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
#include "library.h"
#include "locate.h"
#include "names.h"
#include "report.h"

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
    "everything under it.  The first argument is an archive (\"-\": standard\n"
    "input); each later one is an archive when it names an existing file or\n"
    "ends in .lzh, .lha, .lzs, .exe or .run without glob characters, else a\n"
    "member.  Everything after \"--\" is a member.\n"
    "\n"
    "  -a, --archive FILE  FILE is an archive, whatever its name\n"
    "  -q, --quiet         print only errors (test, extract, cat)\n"
    "      --utc           read DOS times as UTC and show times in UTC\n"
    "      --encoding NAME read stored names in encoding NAME\n"
    "  -h, --help          show this help (or a command's: lzh COMMAND --help)\n"
    "      --version       show the version\n"
    "\n"
    "Exit status: 0 all well, 1 a member or archive failed, 2 usage error or a\n"
    "file that cannot be opened or is not an LZH archive, 130 interrupted\n"
    "(SIGINT), 143 terminated (SIGTERM).\n";

const std::map<Command, const char*> kCommandHelp = {
    {Command::List,
     "Usage: lzh list [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: l)\n"
     "\n"
     "Shows each member's size, modification time (local time), the system\n"
     "that stored it and its name, then a total line; several archives get a\n"
     "grand total.\n"
     "\n"
     "  -v, --verbose        also show position, packed size, ratio, method,\n"
     "                       CRC-16, header level and check, attributes, mode\n"
     "                       and owner\n"
     "      --json           one JSON document per archive, one per line, with\n"
     "                       every field\n"
     "  -j, --jobs N         read N archives at once (output stays in order)\n"
     "      --utc            show times in UTC\n"
     "      --encoding NAME  read stored names in encoding NAME (default: chosen\n"
     "                       per archive: UTF-8, CP932, EUC-JP or Latin-1)\n"},
    {Command::Test,
     "Usage: lzh test [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: t)\n"
     "\n"
     "Decodes every member without writing it and checks its contents and\n"
     "its header's checksum.  Prints one line per member (directories aside)\n"
     "and a summary; exit status 1 if any failed.\n"
     "\n"
     "  -j, --jobs N         test N archives at once (output stays in order)\n"
     "  -q, --quiet          print only the members that failed\n"
     "      --encoding NAME  read stored names in encoding NAME\n"},
    {Command::Extract,
     "Usage: lzh extract [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: x)\n"
     "\n"
     "Recreates the members, directories and symbolic links included, under\n"
     "the target directory, with their modification times (DOS times are\n"
     "local time) and stored UNIX permission bits (less the umask).  Leading\n"
     "'/' are removed from names; names with a drive prefix or a \"..\"\n"
     "component, or that lead through a symbolic link, are refused.  Links\n"
     "whose target is absolute or could lead outside are skipped.\n"
     "\n"
     "  -C, --directory DIR     extract under DIR (default: the current directory)\n"
     "  -f, --force             overwrite existing files and links\n"
     "  -n, --dry-run           say what would be extracted, write nothing\n"
     "  -q, --quiet             print only errors\n"
     "      --no-same-permissions  do not restore stored permission bits\n"
     "      --unsafe-links      create links whatever their target\n"
     "      --utc               read DOS times as UTC\n"
     "      --encoding NAME     read stored names in encoding NAME\n"},
    {Command::Cat,
     "Usage: lzh cat [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: p)\n"
     "\n"
     "Writes the contents of the members, one after another, to standard output.\n"
     "\n"
     "  -q, --quiet          print only errors\n"
     "      --encoding NAME  read stored names in encoding NAME\n"},
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<Command> CommandNamed(const std::string& word) {
    static const std::map<std::string, Command> names = {{"list", Command::List},       {"l", Command::List},
                                                         {"test", Command::Test},       {"t", Command::Test},
                                                         {"extract", Command::Extract}, {"x", Command::Extract},
                                                         {"cat", Command::Cat},         {"p", Command::Cat}};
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

bool HasGlobCharacters(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A later argument is an archive when it names a file, or is named like
// one and is not a pattern (so that it fails as an archive that cannot be
// opened, not as a member that is not there).
bool IsArchiveArgument(const std::string& arg) {
    return arg == "-" || NamesExistingFile(arg) || (lzh::HasArchiveSuffix(arg) && !HasGlobCharacters(arg));
}

// Reads the options of `command`; answers false when help was asked for.
bool ParseCommandLine(int argc, char** argv, Options& options) {
    const std::string commandName = argv[1];
    auto allowed = [&](bool ok, const std::string& option) {
        if (!ok) throw UsageError("option " + option + " does not apply to " + commandName);
    };
    const Command command = options.command;
    const bool listOrTest = command == Command::List || command == Command::Test;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const std::string& option) -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + option + " needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            options.patterns.insert(options.patterns.end(), argv + i + 1, argv + argc);
            options.dashes = true;
            break;
        } else if (arg == "-h" || arg == "--help") {
            return false;
        } else if (arg == "--json") {
            allowed(command == Command::List, arg);
            options.json = true;
        } else if (arg == "-v" || arg == "--verbose") {
            allowed(command == Command::List, arg);
            options.verbose = true;
        } else if (arg == "-q" || arg == "--quiet") {
            allowed(command != Command::List, arg);
            options.quiet = true;
        } else if (arg == "--utc") {
            options.utc = true;
        } else if (arg == "-f" || arg == "--force") {
            allowed(command == Command::Extract, arg);
            options.force = true;
        } else if (arg == "-n" || arg == "--dry-run") {
            allowed(command == Command::Extract, arg);
            options.dryRun = true;
        } else if (arg == "--no-same-permissions") {
            allowed(command == Command::Extract, arg);
            options.restorePermissions = false;
        } else if (arg == "--unsafe-links") {
            allowed(command == Command::Extract, arg);
            options.unsafeLinks = true;
        } else if (arg == "-a" || arg == "--archive" || arg.rfind("--archive=", 0) == 0) {
            options.archives.push_back(arg.size() > 10 && arg[9] == '=' ? arg.substr(10) : value(arg));
        } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || (arg.rfind("-j", 0) == 0)) {
            allowed(listOrTest, "-j");
            std::string text = arg == "-j" || arg == "--jobs" ? value(arg)
                               : arg[1] == 'j'                ? arg.substr(2)
                                                              : arg.substr(7);
            options.jobs = ParseJobs(text);
        } else if (arg == "-C" || arg == "--directory" || arg.rfind("--directory=", 0) == 0) {
            allowed(command == Command::Extract, "-C");
            options.directory = arg[1] == 'C' || arg == "--directory" ? value(arg) : arg.substr(12);
        } else if (arg == "--encoding" || arg.rfind("--encoding=", 0) == 0) {
            options.encoding = arg == "--encoding" ? value(arg) : arg.substr(11);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option \"" + lzh::ShowText(arg) + "\" for " + commandName);
        } else if (options.archives.empty() || IsArchiveArgument(arg)) {
            options.archives.push_back(arg);
        } else {
            options.patterns.push_back(arg);
        }
    }
    if (options.archives.empty()) throw UsageError(commandName + " needs at least one archive");
    if (std::count(options.archives.begin(), options.archives.end(), "-") > 1)
        throw UsageError("standard input can be read as one archive only");
    return true;
}

// The archive "-": standard input itself when it is a file, else a copy
// of it in an unnamed temporary file, since the filter seeks.  Answers the
// path that opens it.
std::string SpoolStandardInput() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return "/proc/self/fd/0";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lzh-stdin-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot make a temporary file for standard input: " +
                                 std::string(std::strerror(errno)));
    unlink(pattern.c_str());
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read standard input: " + std::string(std::strerror(errno)));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw std::runtime_error("cannot spool standard input: " + std::string(std::strerror(errno)));
            done += w;
        }
    }
    return "/proc/self/fd/" + std::to_string(fd);  // stays open for the whole run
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
    if (std::find(options.archives.begin(), options.archives.end(), "-") != options.archives.end())
        options.standardInput = SpoolStandardInput();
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

// With TZ unset the C library takes the local zone from /etc/localtime
// and, to see whether that file changed, looks at it again on every
// mktime: a system call for each member whose time is shown with its
// offset or set on an extracted file.  Naming the same file spares them.
void NameTheLocalZone() {
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace

int main(int argc, char** argv) {
    NameTheLocalZone();
    return CheckStandardOutput(RunGuarded(argc, argv));
}
