#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "safe_output.h"

namespace lzh {

namespace {

std::string Why(int error) { return std::strerror(error); }

// An unnamed file for a copy, in $TMPDIR or /tmp.
Fd TemporaryFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    Fd file(open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.get() >= 0) return file;
    // A file system without O_TMPFILE: a named one, unlinked at once.
    std::string pattern = directory + "/lzh-copy-XXXXXX";
    file = Fd(mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) throw std::runtime_error("cannot make a temporary file to copy it to: " + Why(errno));
    unlink(pattern.c_str());
    return file;
}

// Copies everything `from` holds to its end into a temporary file; answers
// the descriptor of the copy.
Fd Copy(int from) {
    Fd copy = TemporaryFile();
    char buffer[size_t{64} * 1024];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read: " + Why(errno));
        if (n == 0) return copy;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(copy.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw std::runtime_error("cannot copy it to a temporary file: " + Why(errno));
            done += w;
        }
    }
}

// The path that opens the archive `path`, copied first when it must be.
std::string OpenAs(const std::string& path) {
    Fd input;
    if (path == "-") {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return "/proc/self/fd/0";
        input = Fd(dup(STDIN_FILENO));
    } else {
        // Waits, as cat does, for a FIFO to have a writer.
        input = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (input.get() < 0) throw std::runtime_error("cannot open: " + Why(errno));
    }
    if (input.get() < 0) throw std::runtime_error("cannot read: " + Why(errno));
    // The copy stays open for the whole run, and is opened by its path.
    return "/proc/self/fd/" + std::to_string(Copy(input.get()).Release());
}

}  // namespace

void CopyArchivesThatCannotSeek(Options& options) {
    for (size_t i = 0; i < options.archives.size(); ++i) {
        ArchiveSource& source = options.sources[i];
        if (!source.copied) continue;
        try {
            source.openAs = OpenAs(options.archives[i]);
        } catch (const std::runtime_error& error) {
            source.failure = error.what();
        }
    }
}

}  // namespace lzh
