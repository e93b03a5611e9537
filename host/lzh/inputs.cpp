#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive_view.h"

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

// The copy of the archive `path`, whose own descriptor is `input`.
Fd CopyOf(const std::string& path, Fd input) {
    if (path != "-") {
        // Opened again to wait, as cat does, for a FIFO to have a writer.
        input = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (input.get() < 0) throw std::runtime_error("cannot open: " + Why(errno));
    }
    return Copy(input.get());
}

int64_t SizeOf(const Fd& file) {
    struct stat st {};
    if (fstat(file.get(), &st) != 0) throw ArchiveError("cannot examine: " + Why(errno), kExitUnusable);
    return st.st_size;
}

// Reads up to kGlanceBytes from the start of `file` into `glance` with one
// read (at an offset, a read that gives less than it asked for has met the
// end); answers how many, or -1 (with errno) when the file cannot be read
// at an offset.
ssize_t Glance(const Fd& file, FileHead& glance) {
    glance.resize(kGlanceBytes);
    ssize_t n;
    do n = pread(file.get(), glance.data(), kGlanceBytes, 0);
    while (n < 0 && errno == EINTR);
    glance.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return n;
}

}  // namespace

Fd ArchiveInputs::Open(size_t i, const std::string& path, int64_t& size, FileHead& glance) {
    if (failures_[i]) throw ArchiveError(*failures_[i], kExitUnusable);
    if (copies_[i].get() < 0) {
        // O_NONBLOCK: opening a FIFO must not wait for a writer before it is
        // known to be one.
        Fd file(path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (file.get() < 0)
            throw ArchiveError((path == "-" ? "cannot read: " : "cannot open: ") + Why(errno), kExitUnusable);
        // A read at an offset that ends short of the glance read the whole
        // file, whatever its kind: no pipe or FIFO allows it, and a device
        // that does reads as a file of those bytes.  Only a read that fails
        // or fills the glance needs a look at what the file is.
        const ssize_t got = Glance(file, glance);
        const int readError = errno;
        if (got >= 0 && static_cast<size_t>(got) < kGlanceBytes) {
            size = got;
            return file;
        }
        struct stat st {};
        if (fstat(file.get(), &st) != 0) throw ArchiveError("cannot examine: " + Why(errno), kExitUnusable);
        if (S_ISDIR(st.st_mode)) throw ArchiveError("is a directory, not an LZH archive", kExitUnusable);
        if (S_ISREG(st.st_mode)) {
            if (got < 0) throw ArchiveError("cannot read: " + Why(readError), kExitUnusable);
            size = st.st_size;
            return file;
        }
        try {
            copies_[i] = CopyOf(path, std::move(file));
        } catch (const std::runtime_error& error) {
            failures_[i] = std::make_unique<std::string>(error.what());
            throw ArchiveError(*failures_[i], kExitUnusable);
        }
    }
    Fd copy(dup(copies_[i].get()));
    if (copy.get() < 0) throw ArchiveError("cannot read: " + Why(errno), kExitUnusable);
    size = SizeOf(copy);
    if (Glance(copy, glance) < 0) throw ArchiveError("cannot read: " + Why(errno), kExitUnusable);
    glance.resize(std::min<size_t>(glance.size(), static_cast<size_t>(size)));
    return copy;
}

}  // namespace lzh
