// What an archive being written takes in: the paths given, directories
// walked, each entry with the name it is stored under.  Stored names are
// relative: a leading '/' and every "." and ".." part are left out, as tar
// leaves them out.  Symbolic links are taken as links unless following is
// asked for; other special files are passed over; the archive itself is
// never taken in.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "name_encoding.h"
#include "safe_output.h"

namespace lzh {

struct Gathered {
    std::string path;        // as it is opened, relative to the base directory
    std::string storedName;  // UTF-8 (as the file system has it), '/' between parts
    struct stat st {};
    std::string linkTarget;  // of a link
};

struct GatherSettings {
    bool followLinks = false;
    std::vector<std::string> excludes;  // glob patterns of stored names or of their last part
    // Files not to take in, by device and inode (the archive, its temporary file).
    std::vector<std::pair<dev_t, ino_t>> skip;
};

// What a walk says as it goes: a notice (-q leaves it out), or an error
// about one path, which it then passes over.
struct GatherReport {
    std::function<void(const std::string&)> notice;
    std::function<void(const std::string&)> error;
};

// Walks `paths` (relative to `base`, a directory descriptor) in the order
// given, each directory's entries in name order.  A path given twice, or
// under one given before, is taken once.
std::vector<Gathered> Gather(const Fd& base, const std::vector<std::string>& paths, const GatherSettings& settings,
                             const GatherReport& report);

// The stored name of a path as given: its parts, less empty ones, "." and
// "..".  `dropped` is set when a leading '/' or a ".." went.
std::string StoredPath(const std::string& path, bool* droppedRoot, bool* droppedUp);

// The entry a header states for `g`, its names encoded by `names`;
// nothing, with *why set, when they cannot be stored.
std::optional<EntryInfo> EntryFor(const Gathered& g, NameEncoder& names, std::string* why);

}  // namespace lzh
