// Where a walk of member headers can go on past damage: the next place in
// the file from which it reads as an archive again.  A reader that meets a
// header it cannot read, or a member whose data runs past the file or past
// the next header, scans forward from the data of the member before the
// damage for the first header that every check of the grammar accepts.
#pragma once

#include <cstdint>

#include "header_run.h"

namespace lzhf::format {

// True when a walk could go on from a header at `offset`: a whole, sound
// header starts there (IsWholeHeaderAt), its method is named as archivers
// name theirs ("-l" or "-pm", two lower-case letters or digits, "-"), its
// sizes are ones its method can have (a stored member's data is as long as
// its contents, a packed one's at most a little longer), and where its data
// ends the file ends, an end mark stands, or another header begins (or the
// file ends inside one).  *fields receives what was read.
bool IsResumableHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields);

struct Resync {
    bool found;
    uint64_t at;  // the header found; the end of the file when there is none
};

// The first offset from `from` on where IsResumableHeaderAt holds.  Each
// offset is tested once, so scans of one file over ranges that do not
// overlap cost time linear in its size.
//
// `enclosingEnd` is where the data of the member that `from` lies in ends,
// as its header states it; 0 when there is no such member or its data
// would run past the end of the file.  A run of whole headers that starts
// before that end and does not cross it is that member's contents (an
// archive stored as a member), not the archive's own: it is passed over
// whole.  One that crosses it shows the member cut short, and is taken.
Resync FindResumableHeader(const FileSource& file, uint64_t from, uint64_t enclosingEnd);

}  // namespace lzhf::format
