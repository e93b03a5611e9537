// Member headers one after another in a file the caller reads for the
// grammar: a header read at any offset, whether a whole and sound one
// starts there, and how far a run of them goes, each member's data leading
// to the next header.  Finding an archive inside other bytes (a
// self-extracting program's, or damage) builds on these.
#pragma once

#include <cstdint>

#include "header.h"

namespace lzhf::format {

// The caller's file.
struct FileSource {
    // Answers the bytes at `offset` and sets *got to how many it holds
    // there: `count` or more, fewer only at the file's end.  They stay
    // valid until the next call.  Null where the caller cannot read them.
    const uint8_t* (*read)(void* context, uint64_t offset, uint32_t count, uint32_t* got);
    void* context;
    uint64_t size;
};

// ReadHeader for the header at `offset` of the file.
HeaderResult ReadHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields, HeaderTexts* texts,
                          bool checks);

// ReadHeader for a header held in memory, `bytes` holding as much of it as exists.
HeaderResult ReadHeaderIn(ByteView bytes, HeaderFields* fields, HeaderTexts* texts, bool checks);

// True when a whole, sound header starts at `offset`: the grammar reads it
// with nothing cut short, all of it lies in the file, its method is
// printable, its extended headers are each long enough for their own
// fields, and its byte sum and CRC, where it stores them, are right.
// *fields receives what was read.
bool IsWholeHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields);

// The same for a header held in memory, `bytes` holding as much of it as exists.
bool IsWholeHeader(ByteView bytes);

enum class RunEnd : uint8_t {
    kReachesFileEnd,  // the last member's data ends where the file ends
    kReachesEndMark,  // an end mark stands where the next header would
    kBroken,          // no whole header where one should be, or a member's data runs past the file
    kMostHeaders,     // it ran on for as many headers as were asked for
    kSeen,            // it came to a header an earlier run went through
};

struct HeaderRun {
    RunEnd end;
    uint64_t endAt;    // the file's end, the end mark, or the place that broke the run
    uint32_t headers;  // whole headers followed
};

// Follows whole headers from `offset`, at most `mostHeaders` of them.  A
// search that follows runs from many places gives `seen`, a byte for each
// of the file's first `seenBytes` offsets, zero at first: every header a
// run goes through is marked there, and a later run that comes to a
// marked one goes no further, since it would go the same way.  Each
// header is then read once however many runs the search follows.
HeaderRun FollowHeaders(const FileSource& file, uint64_t offset, uint32_t mostHeaders, uint8_t* seen = nullptr,
                        uint64_t seenBytes = 0);

}  // namespace lzhf::format
