// The command line is read by getopt_long, in the order given: options
// may be bundled (-qf), take their values attached (-Cdir, -j4,
// --jobs=4) or apart, and stand anywhere before "--".  Every other
// argument is handed over in its place, so that whether it is an archive
// or a member can depend on what came before it.
#include "options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "names.h"

namespace lzh {

namespace {

// The list of archive suffixes in this text repeats the one in HasArchiveSuffix, so the two have
// to change together.
constexpr const char* kToolHelp =
    "Usage: lzh COMMAND [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]\n"
    "       lzh create|add [OPTIONS] ARCHIVE PATH...\n"
    "       lzh delete [OPTIONS] ARCHIVE MEMBER...\n"
    "\n"
    "Lists, tests, extracts and writes LZH archives, self-extracting ones\n"
    "included.\n"
    "\n"
    "Commands:\n"
    "  list, l      show the members of each archive\n"
    "  test, t      check every member's contents\n"
    "  extract, x   recreate the members as files\n"
    "  cat, p       write the members' contents to standard output\n"
    "  create, c    write a new archive of files and directories\n"
    "  add, a       add files to an archive, or replace members of the same name\n"
    "  delete, d    remove members from an archive\n"
    "\n"
    "MEMBER names or glob patterns choose members; a directory's name chooses\n"
    "everything under it.  The first argument is an archive (\"-\": standard\n"
    "input); each later one is an archive when it names an existing file or\n"
    "ends in .lzh, .lha, .lzs, .exe or .run without glob characters, else a\n"
    "member.  Everything after \"--\" is a member.  Options may stand anywhere\n"
    "before \"--\", be bundled (-qf) and take their values attached (-Cdir,\n"
    "-j4, --jobs=4).\n"
    "\n"
    "  -a, --archive FILE  FILE is an archive, whatever its name\n"
    "  -q, --quiet         print only errors (test, extract, cat)\n"
    "      --utc           read DOS times as UTC and show times in UTC\n"
    "      --encoding NAME read stored names in encoding NAME\n"
    "      --no-recover    stop at the first damage instead of going on past it\n"
    "  -h, --help          show this help (or a command's: lzh COMMAND --help)\n"
    "      --version       show the version\n"
    "\n"
    "Past a damaged region (a header that cannot be read, data cut short, junk)\n"
    "each command goes on with the next member it finds, and says where it was.\n"
    "\n"
    "Exit status: 0 all well, 1 a member or archive failed or was damaged, 2\n"
    "usage error or a file that cannot be opened or is not an LZH archive, 130\n"
    "interrupted (SIGINT), 143 terminated (SIGTERM).\n";

// An option shown in a command's help must carry that command's bit in kOptions, or ParseArguments
// refuses it. The options -a and --no-recover, common to the reading commands, are described in
// kToolHelp alone.
constexpr const char* kListHelp =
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
    "  -1, --names-only     only the members' names, one per line\n"
    "  -0, --null           only the names, each ended by a NUL (for xargs -0)\n"
    "  -j, --jobs N         read N archives at once (output stays in order)\n"
    "      --utc            show times in UTC\n"
    "      --encoding NAME  read stored names in encoding NAME (default: chosen\n"
    "                       per archive: UTF-8, CP932, EUC-JP or Latin-1, or\n"
    "                       one of them in the CAP form of \":xx\" escapes)\n";

constexpr const char* kTestHelp =
    "Usage: lzh test [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: t)\n"
    "\n"
    "Decodes every member without writing it and checks its contents and\n"
    "its header's checksum.  Prints one line per member (directories aside)\n"
    "and a summary; exit status 1 if any failed.\n"
    "\n"
    "  -j, --jobs N         test N archives at once, or the members of one\n"
    "                       archive on N threads (output stays in order)\n"
    "  -q, --quiet          print only the members that failed\n"
    "      --encoding NAME  read stored names in encoding NAME\n";

constexpr const char* kExtractHelp =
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
    "  -j, --jobs N            with one archive, decode and write its members on\n"
    "                          N threads (output stays in order)\n"
    "  -k, --keep-old-files    leave existing files and links as they are\n"
    "  -n, --dry-run           say what a real run would do; write nothing\n"
    "  -q, --quiet             print only errors\n"
    "      --strip-components N  drop the first N directories of every name\n"
    "                          (members with nothing left are passed over)\n"
    "      --junk-paths        put every file straight under DIR, leaving out\n"
    "                          its directories\n"
    "      --keep-damaged      also write what decodes of a damaged member (up\n"
    "                          to the damage), as NAME.damaged\n"
    "      --no-same-permissions  do not restore stored permission bits\n"
    "      --unsafe-links      create links whatever their target\n"
    "      --utc               read DOS times as UTC\n"
    "      --encoding NAME     read stored names in encoding NAME\n";

constexpr const char* kCatHelp =
    "Usage: lzh cat [OPTIONS] ARCHIVE [ARCHIVE|MEMBER]... [-- MEMBER...]   (alias: p)\n"
    "\n"
    "Writes the contents of the members, one after another, to standard output.\n"
    "\n"
    "  -q, --quiet          print only errors\n"
    "      --encoding NAME  read stored names in encoding NAME\n";

// The methods and the level range named here are enforced by MethodNamed and by the kLevel case of
// TakeOption.
constexpr const char* kCreateHelp =
    "Usage: lzh create [OPTIONS] ARCHIVE PATH...   (alias: c)\n"
    "\n"
    "Writes a new archive of the files, directories (with everything in them)\n"
    "and symbolic links named.  Names are stored relative: a leading '/' and\n"
    "every \"..\" are left out, with a notice.  Links are stored as links, not\n"
    "followed.  The archive is written to a temporary file beside it and\n"
    "moved into place when whole, so that an interrupted run leaves nothing.\n"
    "Members that do not get smaller are stored as they are (-lh0-).\n"
    "\n"
    "  -lh5, -lh6, -lh7, -lh0   the method (default -lh5, which every reader\n"
    "                           knows; -lh7 packs smaller)\n"
    "  -m, --method METHOD      the same: lh0, lh5, lh6 or lh7\n"
    "  -1 ... -9                effort: -1 fast, -5 the default, -9 smallest\n"
    "      --level N            header level 0, 1 or 2 (default 2; members\n"
    "                           past 4 GiB take level 2 whatever is asked)\n"
    "  -C, --directory DIR      take the PATHs from DIR, named relative to it\n"
    "      --exclude PATTERN    leave out names, or last parts of them, that\n"
    "                           match the glob PATTERN (may be given again)\n"
    "  -L, --dereference        store what links lead to, not the links\n"
    "  -r, --recursive          take in directories whole (always so)\n"
    "  -f, --force              replace an archive that exists\n"
    "  -j, --jobs N             pack N members at once (they are written in order)\n"
    "  -q, --quiet              print only errors\n"
    "      --encoding NAME      write names in UTF-8 (the default, marked as such),\n"
    "                           CP932 (for Japanese Windows tools) or Latin-1\n"
    "                           (for Amiga ones)\n";

// "But -f" holds because the "force" row of kOptions carries kCreate and not kAdd, while the other
// options of create carry kPack, which covers both.
constexpr const char* kAddHelp =
    "Usage: lzh add [OPTIONS] ARCHIVE PATH...   (alias: a)\n"
    "\n"
    "Adds the files, directories and links named to the archive (making it\n"
    "when it does not exist).  A member of the same name is replaced where it\n"
    "stands; every other member is kept byte for byte.  The new archive is\n"
    "written beside the old one and replaces it only when whole.  Names are\n"
    "written in the encoding the archive's names are in, unless --encoding\n"
    "says otherwise.  Takes the options of create, but -f.\n";

constexpr const char* kDeleteHelp =
    "Usage: lzh delete [OPTIONS] ARCHIVE MEMBER...   (alias: d)\n"
    "\n"
    "Removes the members named (names or glob patterns; a directory's name\n"
    "chooses everything under it).  Every other member is kept byte for\n"
    "byte; the new archive replaces the old one only when whole.\n"
    "\n"
    "  -q, --quiet          print only errors\n"
    "      --encoding NAME  read stored names in encoding NAME\n";

// One bit for each command, so that a row of kOptions can name several at once; a command's value
// must stay below the width of unsigned.
constexpr unsigned Bit(Command command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned kList = Bit(Command::List), kTest = Bit(Command::Test), kExtract = Bit(Command::Extract),
                   kCat = Bit(Command::Cat), kRead = kList | kTest | kExtract | kCat, kCreate = Bit(Command::Create),
                   kAdd = Bit(Command::Add), kDelete = Bit(Command::Delete), kPack = kCreate | kAdd,
                   kAny = kRead | kPack | kDelete;

// Keys of the options that have no short form.
enum : int {
    // Starting at 256 keeps these keys clear of every letter, of kOperand and of getopt's own
    // answers '?' and ':'. ShortOptions relies on it to tell which options have no letter.
    kUtc = 256,
    kEncoding,
    kJson,
    kNoSamePermissions,
    kUnsafeLinks,
    kStripComponents,
    kJunkPaths,
    kNoRecover,
    kKeepDamaged,
    kLevel,
    kExclude,
};

// One row feeds the short option string, the table for getopt_long and the check that the option
// fits the command, so these cannot drift apart.
struct OptionSpec {
    const char* name;  // long form
    int key;           // the short form's letter, or one of the keys above
    bool takesValue;
    unsigned commands;  // those it applies to
};

// A new option needs a row here and, if it is to have an effect, a case in TakeOption; "recursive"
// has none and is accepted without changing anything. Keys must differ, since OptionKeyed answers
// the first row that matches. The "effort-N" rows are there for their digits, which getopt takes
// only as letters of their own.
constexpr OptionSpec kOptions[] = {
    {"archive", 'a', true, kRead},
    {"help", 'h', false, kAny},
    {"utc", kUtc, false, kRead},
    {"encoding", kEncoding, true, kAny},
    {"no-recover", kNoRecover, false, kRead},
    {"quiet", 'q', false, kTest | kExtract | kCat | kPack | kDelete},
    {"verbose", 'v', false, kList},
    {"json", kJson, false, kList},
    {"names-only", '1', false, kList | kPack},  // create, add: effort 1
    {"null", '0', false, kList},
    {"jobs", 'j', true, kList | kTest | kExtract | kPack},
    {"directory", 'C', true, kExtract | kPack},
    {"force", 'f', false, kExtract | kCreate},
    {"method", 'm', true, kPack},
    {"level", kLevel, true, kPack},
    {"exclude", kExclude, true, kPack},
    {"dereference", 'L', false, kPack},
    {"recursive", 'r', false, kPack},
    {"effort-2", '2', false, kPack},
    {"effort-3", '3', false, kPack},
    {"effort-4", '4', false, kPack},
    {"effort-5", '5', false, kPack},
    {"effort-6", '6', false, kPack},
    {"effort-7", '7', false, kPack},
    {"effort-8", '8', false, kPack},
    {"effort-9", '9', false, kPack},
    {"keep-old-files", 'k', false, kExtract},
    {"dry-run", 'n', false, kExtract},
    {"strip-components", kStripComponents, true, kExtract},
    {"junk-paths", kJunkPaths, false, kExtract},
    {"keep-damaged", kKeepDamaged, false, kExtract},
    {"no-same-permissions", kNoSamePermissions, false, kExtract},
    {"unsafe-links", kUnsafeLinks, false, kExtract},
};
constexpr size_t kOptionCount = std::size(kOptions);

// What getopt_long hands back for an argument that is no option.
constexpr int kOperand = 1;

// Whole words only, in lower case: "x" and "extract" are found, "ex" and "X" are not.
std::optional<Command> CommandNamed(std::string_view word) {
    static constexpr std::pair<std::string_view, Command> kNames[] = {
        {"list", Command::List},       {"l", Command::List},    {"test", Command::Test}, {"t", Command::Test},
        {"extract", Command::Extract}, {"x", Command::Extract}, {"cat", Command::Cat},   {"p", Command::Cat},
        {"create", Command::Create},   {"c", Command::Create},  {"add", Command::Add},   {"a", Command::Add},
        {"delete", Command::Delete},   {"d", Command::Delete}};
    for (const auto& [name, command] : kNames)
        if (word == name) return command;
    return std::nullopt;
}

const OptionSpec* OptionKeyed(int key) {
    for (const OptionSpec& option : kOptions)
        if (option.key == key) return &option;
    return nullptr;
}

// The short options in getopt's form: "-" hands every other argument over
// in its place, ":" reports a missing value apart from an unknown option.
std::string ShortOptions() {
    // With the table above this builds "-:a:hqv10j:C:fm:Lr23456789kn". The '-' and ':' in front
    // must stay first and in this order to have their special meaning.
    std::string letters = "-:";
    for (const OptionSpec& option : kOptions) {
        if (option.key > 255) continue;
        letters += static_cast<char>(option.key);
        if (option.takesValue) letters += ':';
    }
    return letters;
}

// The table in the form getopt_long wants. The one entry beyond kOptionCount stays all zero and
// marks the end of the table; without it the scan would run past the array.
struct LongOptions {
    struct option table[kOptionCount + 1] = {};
    LongOptions() {
        // With a null flag pointer getopt_long returns the key itself, so the long and the short
        // form of an option arrive in ParseArguments as the same value.
        for (size_t i = 0; i < kOptionCount; ++i)
            table[i] = {kOptions[i].name, kOptions[i].takesValue ? required_argument : no_argument, nullptr,
                        kOptions[i].key};
    }
};

// How the user spelled the option that `argument` (the argument getopt
// was reading) holds: its long form up to any "=", or the short letter.
std::string Spelled(const char* argument, int key) {
    const std::string_view text = argument;
    if (text.starts_with("--")) return std::string(text.substr(0, text.find('=')));
    // In a bundle only the letter at fault is shown: for "-qZ" the key is 'Z' and the answer "-Z".
    // Keys past 255 have long forms only and were answered above, so the cast loses nothing.
    return std::string("-") + static_cast<char>(key);
}

// Why getopt_long refused the long option `spelled`.
std::string LongOptionProblem(const std::string& spelled, const std::string& commandName) {
    // Drops the "--", which the caller has made sure is there.
    const std::string_view name = std::string_view(spelled).substr(2);
    std::string matches;
    for (const OptionSpec& option : kOptions) {
        if (name == option.name) return "option " + spelled + " takes no value";
        if (std::string_view(option.name).starts_with(name))
            matches += std::string(matches.empty() ? "" : ", ") + "--" + option.name;
    }
    // No option name holds a comma, so one in the list means at least two matches.
    if (matches.find(',') != std::string::npos)
        return "option \"" + ShowText(spelled) + "\" is ambiguous (" + matches + ")";
    if (!matches.empty()) return "option " + matches + " takes no value";
    return "unknown option \"" + ShowText(spelled) + "\" for " + commandName;
}

// Reads a whole decimal number within [low, high] or throws a UsageError that names the range, as
// in "-j wants a number of jobs from 1 to 256, not "300"".
unsigned ParseNumber(const char* text, unsigned low, unsigned high, const std::string& wanted) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Empty text needs its own test, because strtoul then leaves `end` at the terminator as if all
    // had been read. The *end test refuses "12x". A sign is refused by hand, since strtoul takes
    // "-1" and wraps it round to a huge number.
    if (*text == '\0' || *end != '\0' || errno != 0 || *text == '-' || *text == '+' || value < low || value > high)
        throw UsageError(wanted + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                         ShowText(text) + "\"");
    return static_cast<unsigned>(value);
}

bool HasGlobCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '*' || c == '?' || c == '['; });
}

// True when `path` names something that is not a directory.
bool NamesFile(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a file counts as one; a path that cannot be looked up does
    // not.
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// A later argument is an archive when it is named like one and is not a
// pattern (so that it fails as an archive that cannot be opened, not as a
// member that is not there), or names a file.  Only the last needs a look
// at the file system, which for many archives would cost a path lookup
// each before any work.
bool IsArchiveArgument(const char* arg) {
    // The tests run from cheap to dear, and NamesFile comes last so that "b.lzh" costs no lookup.
    // A name with glob characters, such as "a[1].lzh", still counts as an archive when a file of
    // exactly that name exists.
    return std::strcmp(arg, "-") == 0 || (HasArchiveSuffix(arg) && !HasGlobCharacters(arg)) || NamesFile(arg);
}

// A method as -m takes it: lh5, -lh5- or LH5.
std::string MethodNamed(const char* value) {
    std::string method;
    // Dashes are dropped and ASCII capitals lowered, so "-LH5-" becomes "lh5". The "-lh5-"
    // spelling that ParseArguments turns into "--method=lh5-" relies on this.
    for (const char* c = value; *c != '\0'; ++c)
        if (*c != '-') method += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    if (method == "lh0" || method == "lh5" || method == "lh6" || method == "lh7") return method;
    throw UsageError("the methods written are lh0, lh5, lh6 and lh7, not \"" + ShowText(value) + "\"");
}

// Stores one option that ParseArguments has already found to apply to the command. `value` is read
// only in the cases whose row in kOptions takes a value, as getopt gives none for the others. When
// an option is repeated the last value stands, except that -a and --exclude add to their lists.
void TakeOption(int key, const char* value, Options& options) {
    // Must come before the switch: '1' means effort 1 when writing, but names only when listing.
    // The digit gives the number, so '7' - '0' is effort 7.
    if (key >= '1' && key <= '9' && Writes(options.command)) {
        options.effort = key - '0';
        return;
    }
    switch (key) {
        case 'a': options.archives.emplace_back(value); break;
        case kUtc: options.utc = true; break;
        case kEncoding: options.encoding = value; break;
        case kNoRecover: options.recover = false; break;
        case 'q': options.quiet = true; break;
        case 'v': options.verbose = true; break;
        case kJson: options.json = true; break;
        case '1': options.namesOnly = true; break;
        // Sets both, so that CheckCombinations and whatever else looks at namesOnly treat -0 as a
        // kind of -1.
        case '0': options.namesOnly = options.nulEnded = true; break;
        case 'j': options.jobs = ParseNumber(value, 1, 256, "-j wants a number of jobs"); break;
        case 'C': options.directory = value; break;
        case 'f': options.force = true; break;
        case 'k': options.keepOld = true; break;
        case 'n': options.dryRun = true; break;
        case kStripComponents:
            // Zero is allowed here and drops nothing, whereas a number of jobs starts at 1.
            options.stripComponents = ParseNumber(value, 0, 65535, "--strip-components wants a number");
            break;
        case kJunkPaths: options.junkPaths = true; break;
        case kKeepDamaged: options.keepDamaged = true; break;
        case kNoSamePermissions: options.restorePermissions = false; break;
        case kUnsafeLinks: options.unsafeLinks = true; break;
        case 'm': options.method = MethodNamed(value); break;
        case kLevel: options.headerLevel = ParseNumber(value, 0, 2, "--level wants a header level"); break;
        case kExclude: options.excludes.emplace_back(value); break;
        case 'L': options.followLinks = true; break;
        default: break;
    }
}

// Options that ask for two things that cannot both be done.
void CheckCombinations(const Options& options) {
    if (options.force && options.keepOld) throw UsageError("-f overwrites what -k keeps; give one of them");
    if (options.namesOnly && (options.json || options.verbose))
        throw UsageError(std::string(options.nulEnded ? "-0" : "-1") + " shows names only; it does not go with " +
                         (options.json ? "--json" : "-v"));
}

}  // namespace

bool HasArchiveSuffix(std::string_view path) {
    const size_t dot = path.rfind('.');
    // The dot and three letters make 4: in "x.lzh" the dot is at 1 and 5 - 1 = 4. The test for no
    // dot must stand first, because npos wraps round in the subtraction: a bare "lzh" would give 4
    // as well and pass as a suffix.
    if (dot == std::string_view::npos || path.size() - dot != 4) return false;
    char suffix[3];
    for (size_t i = 0; i < 3; ++i) {
        const char c = path[dot + 1 + i];
        // Lowered by hand for ASCII only, so that "A.LZH" is recognised whatever the locale.
        suffix[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const std::string_view lower(suffix, 3);
    return lower == "lzh" || lower == "lha" || lower == "lzs" || lower == "exe" || lower == "run";
}

// "-lh5" (and "-lh5-") name a method as archivers spell it; getopt would
// read them as -l -h -5.
bool IsMethodSpelling(std::string_view arg) {
    // Only one dash at the end is taken off, so "-lh5-" matches and "-lh5--" does not. Capitals
    // are not matched here, though MethodNamed takes them after -m.
    if (arg.ends_with('-')) arg.remove_suffix(1);
    return arg == "-lh0" || arg == "-lh5" || arg == "-lh6" || arg == "-lh7";
}

// Turns the arguments into a Request, or throws a UsageError. Help and version are settled from
// the first argument alone; after that the command is known, and getopt's answers are sorted one
// by one into options, archives and members or input paths. What the command cannot do without is
// checked last.
Request ParseArguments(int argc, char** argv) {
    Request request;
    if (argc < 2) {
        request.kind = Request::Kind::Missing;
        return request;
    }
    const std::string commandName = argv[1];
    if (commandName == "-h" || commandName == "--help") {
        request.kind = Request::Kind::Help;
        return request;
    }
    if (commandName == "--version") {
        request.kind = Request::Kind::Version;
        return request;
    }
    const std::optional<Command> command = CommandNamed(commandName);
    if (!command) throw UsageError("unknown command \"" + ShowText(commandName) + "\"");
    Options& options = request.options;
    // Set before any option is read, since TakeOption decides by it what a digit means, and a
    // return for command help carries it along.
    options.command = *command;

    // getopt reads the arguments after the command, the command standing
    // in for the program's name.
    std::vector<std::string> methodArgs;  // what "-lh5" spellings become, kept alive for getopt
    // A copy of the pointers, so that swapping some of them below leaves argv as it was.
    std::vector<char*> rewritten(argv + 1, argv + argc);
    if (Writes(*command)) {
        // The pointers handed to getopt point into these strings. Room for every argument is set
        // aside first, because growing the vector would move short strings and leave those
        // pointers dangling.
        methodArgs.reserve(rewritten.size());
        for (char*& arg : rewritten) {
            // After "--" a name such as "-lh5" is a path or a member and has to stay as typed.
            if (std::strcmp(arg, "--") == 0) break;
            if (!IsMethodSpelling(arg)) continue;
            // Skipping one dash turns "-lh5" into "--method=lh5" and "-lh5-" into "--method=lh5-".
            methodArgs.push_back("--method=" + std::string(arg + 1));
            arg = methodArgs.back().data();
        }
    }
    // Ends the array as argv itself ends; `count` leaves this entry out.
    rewritten.push_back(nullptr);
    const int count = argc - 1;
    char** const args = rewritten.data();
    const std::string shortOptions = ShortOptions();
    static const LongOptions longOptions;
    // Keeps getopt from printing messages of its own; the UsageErrors below take their place.
    opterr = 0;
    optind = 0;  // starts glibc's scan afresh
    for (;;) {
        // The index of the argument about to be read has to be saved before the call, as getopt
        // moves optind past it and its value. For "test -j 4 a.lzh" `reading` is 1 and optind
        // becomes 3. The minimum of 1 covers the first round, where optind is still 0.
        const int reading = std::max(optind, 1);
        const int key = getopt_long(count, args, shortOptions.c_str(), longOptions.table, nullptr);
        if (key == -1) {
            // Stopped at "--" or at the end: what is left is members.
            options.dashes = reading < count;
            // Create and add take paths, the other commands take members. Nothing here can become
            // the archive, so "create -- a.lzh b" fails below for want of one.
            std::vector<std::string>& rest = Writes(*command) && *command != Command::Delete ? options.inputs
                                                                                             : options.patterns;
            rest.insert(rest.end(), args + optind, args + count);
            break;
        }
        const char* argument = args[reading];
        // Writing commands work on one archive, the first plain argument whatever its name; the
        // later ones are never tested for being archives.
        if (key == kOperand && Writes(*command)) {
            if (options.archives.empty())
                options.archives.emplace_back(optarg);
            else if (*command == Command::Delete)
                options.patterns.emplace_back(optarg);
            else
                options.inputs.emplace_back(optarg);
            continue;
        }
        if (key == kOperand) {
            // The first plain argument is an archive even if it does not exist, so that a mistyped
            // name is reported as such. If -a has already given one, the first plain argument is
            // tested like any later one. With "a.lzh readme b.lzh", "b.lzh" is still an archive
            // although a member came before it.
            if (options.archives.empty() || IsArchiveArgument(optarg))
                options.archives.emplace_back(optarg);
            else
                options.patterns.emplace_back(optarg);
            continue;
        }
        // For a short option getopt leaves the refused letter in optopt; for a long one the
        // spelling is taken from the argument itself.
        if (key == '?') {
            const std::string spelled = Spelled(argument, optopt);
            if (spelled.starts_with("--")) throw UsageError(LongOptionProblem(spelled, commandName));
            throw UsageError("unknown option \"" + ShowText(spelled) + "\" for " + commandName);
        }
        // This answer comes instead of '?' because of the ':' that ShortOptions puts in front.
        if (key == ':') throw UsageError("option " + ShowText(Spelled(argument, optopt)) + " needs a value");
        const OptionSpec* option = OptionKeyed(key);
        if (option == nullptr) continue;  // getopt answers only keys of the table
        // getopt knows one table for all commands, so an option of another command gets this far
        // and is turned away here, before it can change anything.
        if ((option->commands & Bit(*command)) == 0)
            throw UsageError("option " + ShowText(Spelled(argument, key)) + " does not apply to " + commandName);
        // Returns at once, so nothing after the option is looked at: "list --help -Z" shows the
        // help, while "list -Z --help" fails on -Z.
        if (key == 'h') {
            request.kind = Request::Kind::CommandHelp;
            return request;
        }
        TakeOption(key, optarg, options);
    }
    CheckCombinations(options);
    if (Writes(*command)) {
        if (options.archives.empty()) throw UsageError(commandName + " needs an archive");
        // "-" stands for standard input when reading; a writing command needs a real path, since
        // the new archive is put in place of a file.
        if (options.archives.front() == "-") throw UsageError(commandName + " writes an archive file, not \"-\"");
        if (*command == Command::Delete && options.patterns.empty())
            throw UsageError("delete needs the members to remove");
        if (*command != Command::Delete && options.inputs.empty())
            throw UsageError(commandName + " needs the files to take in");
        return request;
    }
    if (options.archives.empty()) throw UsageError(commandName + " needs at least one archive");
    // Standard input can be read through only once, so a second "-", whether plain or given with
    // -a, would find nothing left.
    if (std::count(options.archives.begin(), options.archives.end(), "-") > 1)
        throw UsageError("standard input can be read as one archive only");
    return request;
}

const char* ToolHelp() { return kToolHelp; }

const char* CommandHelp(Command command) {
    switch (command) {
        case Command::List: return kListHelp;
        case Command::Test: return kTestHelp;
        case Command::Extract: return kExtractHelp;
        case Command::Cat: return kCatHelp;
        case Command::Create: return kCreateHelp;
        case Command::Add: return kAddHelp;
        case Command::Delete: return kDeleteHelp;
    }
    // Reached only for a value that none of the cases names; the general help then stands in.
    return kToolHelp;
}

}  // namespace lzh
