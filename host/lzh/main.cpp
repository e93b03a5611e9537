// lzh: list, test, extract and write LZH archives; reading goes through the
// LZH filter library.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive_view.h"
#include "commands.h"
#include "library.h"
#include "locate.h"
#include "name_encoding.h"
#include "names.h"
#include "options.h"
#include "report.h"
#include "write_commands.h"

namespace {

using lzh::Options;
using lzh::UsageError;

// Takes the first candidate that loads; after a failure the next one is tried. When none loads,
// the message holds the reason of the last one only, which is the bare soname unless
// LZH_FILTER_LIBRARY chose the path.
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
    lzh::Request request = lzh::ParseArguments(argc, argv);
    switch (request.kind) {
        case lzh::Request::Kind::Missing: std::fputs(lzh::ToolHelp(), stderr); return lzh::kExitUnusable;
        case lzh::Request::Kind::Help: std::fputs(lzh::ToolHelp(), stdout); return lzh::kExitOk;
        case lzh::Request::Kind::Version: std::printf("lzh %s\n", LZH_VERSION); return lzh::kExitOk;
        case lzh::Request::Kind::CommandHelp:
            std::fputs(lzh::CommandHelp(request.options.command), stdout);
            return lzh::kExitOk;
        case lzh::Request::Kind::Run: break;
    }
    Options& options = request.options;
    if (lzh::Writes(options.command)) {
        if (options.encoding && options.command != lzh::Command::Delete)
            lzh::NameEncoder check(*options.encoding);  // an unknown encoding is a usage error
        std::unique_ptr<lzhhost::Library> library;
        return lzh::RunWriteCommand(options, [&library]() -> const lzhhost::Library& {
            if (!library) library = LoadFilter();
            return *library;
        });
    }
    if (options.encoding) lzh::NameDecoder check(options.encoding);  // an unknown encoding is a usage error
    std::unique_ptr<lzhhost::Library> library = LoadFilter();
    return lzh::RunCommand(options, *library);
}

// Ends the process as SIGPIPE's default action would have.
[[noreturn]] void EndByBrokenPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // should the signal not end it, the same status
}

// A listing cut short by a full disk must not pass for a whole one.  A
// reader that went away (lzh ... | head) ends the run quietly, as it ends
// cat or tar: by SIGPIPE, now that nothing is left half done.
int CheckStandardOutput(int status) {
    lzh::Report::Flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && lzh::StandardOutputError() == 0) return status;
    const int error = lzh::StandardOutputError() != 0 ? lzh::StandardOutputError() : errno;
    if (error == EPIPE) EndByBrokenPipe();
    std::fprintf(stderr, "lzh: write error on standard output: %s\n", std::strerror(error));
    return std::max(status, lzh::kExitFailed);
}

// Turns exceptions into a message and a status, so that none leaves main and CheckStandardOutput
// still gets to flush what was printed.
int RunGuarded(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        // This handler must stay ahead of the one for std::exception, from which UsageError
        // descends, or the hint at --help would be lost.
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
    // A TZ that is already set, even to an empty string, is left as it is. The leading ':' makes
    // the C library read the rest as the name of a zone file.
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace

int main(int argc, char** argv) {
    NameTheLocalZone();
    // Each archive frees what it took before the next takes as much again:
    // handing the heap's top back to the system every time cost two brk
    // calls an archive, and so did mapping its larger buffers afresh.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Past a file size limit (ulimit -f) a write then fails with EFBIG,
    // which is reported and cleaned up after like any other write error,
    // instead of the signal killing lzh over a half-written member.
    std::signal(SIGXFSZ, SIG_IGN);
    // Likewise a reader of standard output that goes away is a failed
    // write, after which lzh stops at once and cleans up before it ends.
    std::signal(SIGPIPE, SIG_IGN);
    return CheckStandardOutput(RunGuarded(argc, argv));
}
