// libFuzzer target over the one header grammar, as both of its readers
// read it: lzh's (the archive search, its walk of every header, its test
// for a header cut short, reading a file) and the filter's (open, list and
// extract through the entry points, reading a stream).  The two must see
// the same headers: each row the filter lists is the header lzh's walk
// reads there.  Every listed member is decoded and CRC-checked in full.
// Where the walk stops, it goes on past the damage as lzh does, and the
// filter lists on from there too.  The bytes are a memory file, read
// through the same calls as a file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "exercise_archive.h"
#include "format/header_run.h"
#include "lzhfilter.h"
#include "scan.h"

namespace {

// What one input may decode, over all its members: enough for every member
// a real archive of this size holds, and a bound on inputs that state
// thousands of members of many megabytes each.
constexpr uint64_t kMostOutput = uint64_t{256} << 20;
// The listing's name cell holds this many bytes.
constexpr size_t kListedNameBytes = 256;

void Broken(const std::string& promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise.c_str());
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

// True when the row shows what the header states: its size, its system,
// and its name as far as the name cell holds it.  A UTF-16 part is cut at
// a character by the listing, so only 8-bit names compare byte for byte.
bool RowShows(const testing_support::ListedRow& row, const lzh::MemberHeaderInfo& header) {
    if (row.size != lzh::ListedSize(header.originalSize) || row.type != header.type) return false;
    if (header.utf16Name || header.utf16Directory) return true;
    return row.name == header.storedName.substr(0, kListedNameBytes);
}

const uint8_t* ReadInput(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
    const auto& bytes = *static_cast<const std::vector<uint8_t>*>(context);
    *got = static_cast<uint32_t>(std::min<uint64_t>(count, bytes.size() - offset));
    return bytes.data() + offset;
}

// True when the walk stopped at a header that the filter still reads but
// that runs past the end of the file, which lzh does not act on.
bool StoppedAtACutHeader(const std::vector<uint8_t>& file, int64_t at) {
    if (at < 0 || static_cast<uint64_t>(at) >= file.size()) return false;
    const lzhf::format::FileSource source{ReadInput, const_cast<std::vector<uint8_t>*>(&file), file.size()};
    lzhf::format::HeaderFields f;
    lzhf::format::HeaderTexts none;
    const auto offset = static_cast<uint64_t>(at);
    if (lzhf::format::ReadHeaderAt(source, offset, &f, &none, false) != lzhf::format::HeaderResult::kHeader)
        return false;
    return f.cutShort || lzhf::format::HeaderEnd(f) > file.size() - offset;
}

// The headers `walk` reads from the one at `at` on, each of which must read
// as it does on its own, so that nothing of one member's header is taken
// for the next one's (the walk reuses one record, as lzh does).  The ones
// the filter lists go into `listed`.
void WalkOn(int fd, lzh::HeaderWalk& walk, int64_t at, std::vector<lzh::MemberHeaderInfo>& listed) {
    listed.clear();
    lzh::MemberHeaderInfo header;
    for (; walk.Next(header); at = walk.offset()) {
        lzh::HeaderWalk alone(fd, at);
        lzh::MemberHeaderInfo fresh;
        if (!alone.Next(fresh) || !Same(fresh, header)) Broken("a header reads the same after another one");
        if (header.listed) listed.push_back(header);
    }
}

// The filter on the stream from `base`, opened as `fileType`: each row it
// lists is the header lzh's walk reads there, the walk having stopped at
// `stop`.
void CompareListing(const std::vector<uint8_t>& file, int64_t base, uint16_t fileType,
                    const std::vector<lzh::MemberHeaderInfo>& listed, int64_t stop) {
    const std::vector<uint8_t> stream(file.begin() + base, file.end());
    const exercise::Outcome outcome = exercise::ExerciseArchive(stream, fileType, kMostOutput);
    if (!outcome.violations.empty()) Broken(outcome.violations.front());
    if (outcome.openAnswer != 0) Broken("the filter would not open the archive lzh found");
    const std::vector<testing_support::ListedRow>& rows = outcome.rows;
    for (size_t i = 0; i < std::min(rows.size(), listed.size()); ++i)
        if (!RowShows(rows[i], listed[i])) Broken("a row of the listing is not the header lzh reads there");
    // The walk stops at a header that runs past the end of the file, which
    // the filter may list still; it goes no further than that.
    const bool oneMoreRow = rows.size() == listed.size() + 1 && StoppedAtACutHeader(file, stop);
    if (rows.size() < listed.size()) Broken("the listing ended before the headers lzh reads");
    if (rows.size() > listed.size() && !oneMoreRow) Broken("the listing has rows lzh has no header for");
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
    // The tool reads its search's worth of bytes first; these inputs are shorter.
    const std::vector<uint8_t> file(data, data + size);
    const std::optional<lzh::Location> location = lzh::LocateArchiveIn(fd, fileSize, file);
    if (location &&
        (location->archiveAt < 0 || location->archiveAt > fileSize || location->streamBase > location->archiveAt))
        Broken("the archive starts in the file");
    if (location && location->damagedHeaderAt && *location->damagedHeaderAt >= location->archiveAt)
        Broken("a damaged header before the archive stands before it");
    const int64_t archiveAt = location ? location->archiveAt : 0;

    lzh::HeaderWalk walk(fd, archiveAt);
    std::vector<lzh::MemberHeaderInfo> listed;
    WalkOn(fd, walk, archiveAt, listed);
    (void)lzh::HeaderCutShortAt(fd, walk.offset(), fileSize);
    // The filter, on the stream lzh hands it.
    if (location) CompareListing(file, location->streamBase, location->fileType, listed, walk.offset());

    // Past damage: from the next header the scan finds, which starts after
    // every offset scanned before, the walk goes on, and a fresh filter
    // instance lists on from there (the first such stream is compared,
    // for bounded work).
    bool compared = false;
    for (int64_t scanned = 0;;) {
        const int64_t stop = walk.offset();
        if (walk.dataOffset() > stop) Broken("a member's data starts before the header after it");
        const int64_t from = std::max(walk.dataOffset() >= 0 ? walk.dataOffset() : stop, scanned);
        const std::optional<int64_t> resume = walk.FindResumable(from, stop <= fileSize ? stop : 0);
        if (!resume) break;
        if (*resume < from || *resume >= fileSize) Broken("the walk goes on from a header past the bytes scanned");
        scanned = *resume + 1;
        walk.RestartAt(*resume);
        WalkOn(fd, walk, *resume, listed);
        if (walk.headerOffset() < *resume) Broken("the walk goes on from a whole header");
        if (!compared) CompareListing(file, *resume, LZHF_FILETYPE_PLAIN, listed, walk.offset());
        compared = true;
    }
    close(fd);
    return 0;
}
