// What the tool learns from the archive bytes itself, before and beside the
// filter: where the archive starts, and each member's method identifier
// (the listing does not carry it, but a failure message should name it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lzh {

// How far into a file an archive is looked for.  Self-extracting programs
// carry theirs well past the filter's own 4096-byte scan.
inline constexpr int64_t kScanLimit = 256 * 1024;
// The filter looks for a self-extracting archive in this many bytes.
inline constexpr int64_t kFilterScanBytes = 4096;

struct Location {
    uint16_t fileType;   // how the filter is to open the stream
    int64_t streamBase;  // where the stream handed to the filter starts in the file
    int64_t archiveAt;   // offset of the first member header in the file
};

// Decides how to open a file whose first bytes are `head` (at least
// kScanLimit plus room for one header, when the file is that long).
// Nothing when it holds no LZH archive.
std::optional<Location> LocateArchive(const std::vector<uint8_t>& head);

// True when a whole member header parses at the start of `bytes`: level 0
// or 1 with a right checksum, or level 2 whose length and extended headers
// fit.
bool WholeHeaderAt(const uint8_t* bytes, size_t available);

// A member as its header states it.
struct MemberHeaderInfo {
    std::string method;      // e.g. "-lh5-"
    std::string storedName;  // directory and name, separators as 0x5C
};

// The members that the listing shows (directory entries left out), walked
// from the header at `archiveAt` of the open file `fd`.  Stops quietly at
// the first header it cannot read: this only serves to name methods.
std::vector<MemberHeaderInfo> WalkMemberHeaders(int fd, int64_t archiveAt);

}  // namespace lzh
