// Where a run's archives are read from.  Each is opened when its turn
// comes; one that is not a regular file (standard input that is no file, a
// pipe, a FIFO, process substitution's /dev/fd/N, a device) is copied whole
// into an unnamed temporary file the first time, as the filter seeks, and
// read from the copy every time after.  A regular file on standard input is
// read as it is.  A file shorter than a glance (as most archives are) is
// told by its first read alone: open, one read and close are all the system
// calls it costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive_view.h"
#include "safe_output.h"

namespace lzh {

class ArchiveInputs {
public:
    explicit ArchiveInputs(size_t count) : copies_(count), failures_(count) {}

    // Opens archive number `i`, named `path` ("-": standard input), and
    // answers its size; `glance` receives its first min(size, kGlanceBytes)
    // bytes.  Throws ArchiveError when it cannot be read.  Two threads may
    // open different archives at once.
    Fd Open(size_t i, const std::string& path, int64_t& size, FileHead& glance);

private:
    std::vector<Fd> copies_;  // the copy of each archive that has one
    // Why a copy could not be made; null for most, as few need a copy.
    std::vector<std::unique_ptr<std::string>> failures_;
};

}  // namespace lzh
