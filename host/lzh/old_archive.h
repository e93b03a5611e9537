// An archive as it stands, for writing a new one from it: where its members
// lie, what they are called, and what comes before and after them, so that
// the members that stay can be copied byte for byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library.h"
#include "safe_output.h"

namespace lzh {

struct OldArchive {
    Fd file;
    int64_t size = 0;
    uint64_t archiveAt = 0;  // where its first header is: what is before it stays as it is
    struct Piece {
        uint64_t from, count;  // its header and data
        std::string name;      // its own name, as matched: UTF-8, no '/' at the end
        std::string shown;     // as messages show it
    };
    std::vector<Piece> members;
    uint64_t end = 0;  // where the end mark is, or the file's end
    mode_t mode = 0;
    std::string encoding;  // of its 8-bit names
};

// Reads the archive at `path` to be rewritten.  Throws WriteError when it
// cannot be rewritten without losing something (a listing that stops
// early, headers that do not all read), ArchiveError when it is no archive.
OldArchive ReadOldArchive(const std::string& path, const lzhhost::Library& library);

}  // namespace lzh
