/*
 * Reads an archive twice, as the view that lists its members and as a bare walk from header to
 * header, and gives out pieces only when both found the same headers in the same order. Names come
 * from the view, offsets from the walk. Each piece runs up to the next header, so that copying the
 * pieces in turn leaves out no byte between them.
 */
#include "old_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive_view.h"
#include "archive_writer.h"

namespace lzh {

namespace {

std::string WithoutTrailingSlash(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

}  // namespace

OldArchive ReadOldArchive(const std::string& path, const lzhhost::Library& library) {
    NameDecoder names(std::nullopt);
    ArchiveView view(library, path, names);
    const std::string shown = ShowText(path);
    if (!view.listingFailure().empty())
        throw WriteError(shown + ": cannot be rewritten without losing members: " + view.listingFailure());
    OldArchive old;
    old.file = OpenArchiveFile(path, old.size);
    struct stat st {};
    if (fstat(old.file.get(), &st) == 0) old.mode = st.st_mode & 07777;
    const Location location = LocateIn(old.file.get(), old.size);
    old.archiveAt = static_cast<uint64_t>(location.archiveAt);
    std::vector<uint64_t> offsets;
    HeaderWalk walk(old.file.get(), location.archiveAt);
    for (MemberHeaderInfo header; walk.Next(header);) offsets.push_back(static_cast<uint64_t>(header.headerOffset));
    old.end = static_cast<uint64_t>(walk.offset());
    const std::vector<Member>& members = view.members();
    bool agree = members.size() == offsets.size() && old.end <= static_cast<uint64_t>(old.size);
    for (size_t i = 0; agree && i < members.size(); ++i)
        agree = members[i].header && static_cast<uint64_t>(members[i].header->headerOffset) == offsets[i];
    // Bytes left after the last member must begin with a zero, the end mark; any other byte, or a
    // failed read, refuses the archive.
    if (agree && old.end < static_cast<uint64_t>(old.size)) {
        uint8_t mark = 1;
        agree = pread(old.file.get(), &mark, 1, static_cast<off_t>(old.end)) == 1 && mark == 0;
    }
    if (!agree) throw WriteError(shown + ": cannot be rewritten without losing members: its headers do not all read");
    for (size_t i = 0; i < members.size(); ++i) {
        // With headers at 0 and 120 and the end at 300, the pieces are 0 + 120 and 120 + 180
        // bytes.
        const uint64_t next = i + 1 < offsets.size() ? offsets[i + 1] : old.end;
        old.members.push_back(
            {offsets[i], next - offsets[i],
             WithoutTrailingSlash((members[i].link ? members[i].link->first : members[i].name).Plain()),
             ShownName(members[i])});
    }
    old.encoding = view.nameEncoding();
    return old;
}


}  // namespace lzh
