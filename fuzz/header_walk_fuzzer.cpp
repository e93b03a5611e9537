// libFuzzer target for what lzh and the Python package read of an archive
// themselves, beside the filter: where the archive starts, its headers,
// whether it was cut short, and where the walk goes on past damage.  The
// bytes are a memory file, read through the same calls as a file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "scan.h"

namespace {

void Broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

bool Same(const lzh::MemberHeaderInfo& a, const lzh::MemberHeaderInfo& b) {
    return a.method == b.method && a.storedName == b.storedName && a.originalSize == b.originalSize &&
           a.dataBytes == b.dataBytes && a.dosDateTime == b.dosDateTime && a.unixTime == b.unixTime &&
           a.type == b.type && a.osId == b.osId && a.endsInSeparator == b.endsInSeparator && a.level == b.level &&
           a.crc == b.crc && a.unixMode == b.unixMode && a.listed == b.listed && a.headerOffset == b.headerOffset &&
           a.storedBytes == b.storedBytes && a.utf16Name == b.utf16Name && a.utf16Directory == b.utf16Directory &&
           a.codePage == b.codePage && a.dosAttributes == b.dosAttributes && a.uid == b.uid && a.gid == b.gid &&
           a.userName == b.userName && a.groupName == b.groupName && a.HeaderIntact() == b.HeaderIntact();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("archive", 0);
    if (fd < 0) return 0;
    if (size != 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const auto fileSize = static_cast<int64_t>(size);
    // The tool reads its scan's worth of bytes first; these inputs are shorter.
    const std::vector<uint8_t> head(data, data + size);
    const std::optional<lzh::Location> location = lzh::LocateArchiveIn(fd, fileSize, head);
    if (location && (location->archiveAt < 0 || location->archiveAt > fileSize))
        Broken("the archive starts in the file");
    const int64_t archiveAt = location ? location->archiveAt : 0;

    // The walk reuses one record from header to header, as lzh does; each
    // header must read as it does on its own, so that nothing of one
    // member's header is taken for the next one's.  Where it stops, it goes
    // on past the damage as lzh does: from the next header the scan finds,
    // which starts after every offset scanned before.
    lzh::HeaderWalk walk(fd, archiveAt);
    lzh::MemberHeaderInfo header;
    int64_t scanned = 0;
    for (int64_t start = archiveAt;;) {
        for (int64_t at = start; walk.Next(header); at = walk.offset()) {
            lzh::HeaderWalk alone(fd, at);
            lzh::MemberHeaderInfo fresh;
            if (!alone.Next(fresh) || !Same(fresh, header)) Broken("a header reads the same after another one");
        }
        const int64_t stop = walk.offset();
        (void)lzh::HeaderCutShortAt(fd, stop, fileSize);
        const int64_t from = std::max(walk.dataOffset() >= 0 ? walk.dataOffset() : stop, scanned);
        if (walk.dataOffset() > stop) Broken("a member's data starts before the header after it");
        const std::optional<int64_t> resume = walk.FindResumable(from, stop <= fileSize ? stop : 0);
        if (!resume) break;
        if (*resume < from || *resume >= fileSize) Broken("the walk goes on from a header past the bytes scanned");
        lzh::HeaderWalk alone(fd, *resume);
        if (!alone.Next(header)) Broken("the walk goes on from a whole header");
        scanned = *resume + 1;
        start = *resume;
        walk.RestartAt(start);
    }
    close(fd);
    return 0;
}
