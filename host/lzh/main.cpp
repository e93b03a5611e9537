// lzh: list, test and extract LZH archives through the LZH filter library.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "names.h"
#include "options.h"
#include "report.h"

namespace {

using lzh::Options;
using lzh::UsageError;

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
