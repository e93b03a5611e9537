// Member headers of levels 0, 1 and 2, written as UNIX archivers write
// them, so that every reader takes them as meant:
//   level 0: the whole path in the name field (0x5C between its parts),
//            the data CRC, and the UNIX extension area (time, mode, uid,
//            gid) whose first byte names the system;
//   level 1: the file name in the name field, then extended headers:
//            mode (0x50), owner (0x51) and their names (0x52, 0x53), the
//            directory (0x02), the UNIX time (0x54); the packed size
//            counts the extended headers too;
//   level 2: the UNIX time in the base header, then the header CRC (0x00)
//            first, 64-bit sizes (0x42) for members past 4 GiB, mode,
//            owner and their names, the directory and the file name.
// At levels 1 and 2 a stated code page (0x46) tells readers how the names
// are encoded (65001: UTF-8).  A directory is "-lhd-" with no data; a
// symbolic link is "-lhd-" with a link's mode, named "link|target".
#pragma once

#include <cstdint>
#include <string_view>

#include "../format/os.h"

namespace lzhf {

enum class EntryKind : uint8_t { kFile, kDirectory, kSymlink };

inline constexpr char kDirectoryMethod[] = "-lhd-";
inline constexpr uint32_t kUtf8CodePage = 65001;
// A level-2 header states its length in 16 bits.
inline constexpr uint32_t kLargestHeader = 65535;

// What a header states.  Texts are stored as given, in the archive's
// encoding; a path has '/' between its parts and none at either end.
struct HeaderEntry {
    const char* method = "-lh0-";  // five characters; directories and links take kDirectoryMethod
    EntryKind kind = EntryKind::kFile;
    std::string_view path;
    std::string_view linkTarget;  // kSymlink: where the link points
    uint64_t packedSize = 0;      // bytes of data after the header
    uint64_t originalSize = 0;
    uint16_t dataCrc = 0;
    uint32_t unixTime = 0;
    uint32_t dosDateTime = 0;  // levels 0, 1: the local date and time, DOS form
    uint16_t unixMode = 0;     // st_mode, type bits included
    uint16_t uid = 0;
    uint16_t gid = 0;
    std::string_view userName;
    std::string_view groupName;
    uint8_t os = format::kOsUnix;
    uint32_t codePage = 0;   // of the texts; 0 states none
    bool wideSizes = false;  // level 2: 64-bit sizes even where 32 bits hold them
};

enum class HeaderError : uint8_t {
    kNone,
    kBadPath,      // empty, a NUL, an empty part, or 0xFF where it would split a directory
    kPathTooLong,  // more than the level's fields hold
    kNeedsLevel2,  // sizes past 4 GiB
    kNoRoom,       // the caller's buffer is too small
};

// Writes the header of `entry` at `level` (0, 1 or 2) into `out` and
// answers its length; 0, with *error set, when the entry cannot have such
// a header.
uint32_t WriteMemberHeader(const HeaderEntry& entry, uint8_t level, uint8_t* out, uint32_t capacity,
                           HeaderError* error);

}  // namespace lzhf
