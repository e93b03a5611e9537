// What the tool reads of the archive bytes itself, before and beside the
// filter: where the archive starts, and every field of every header (the
// listing carries only four), directory entries included.  The headers are
// read by the same grammar the filter reads them with (format/); this is
// only the reading of a file for it.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lzh {

// How far into a file an archive is looked for.  Self-extracting programs
// carry theirs well past the filter's own 4096-byte scan.
inline constexpr int64_t kScanLimit = int64_t{256} * 1024;
// The filter looks for a self-extracting archive in this many bytes.
inline constexpr int64_t kFilterScanBytes = 4096;

struct Location {
    uint16_t fileType;   // how the filter is to open the stream
    int64_t streamBase;  // where the stream handed to the filter starts in the file
    int64_t archiveAt;   // offset of the first member header in the file
    // The bytes before the archive begin as a program a self-extracting
    // archive is known to be: they are its stub, not skipped data.
    bool afterProgram = false;
    // Where a member header stands before the archive that cannot be read:
    // the archive's start is damaged and its first members are lost.
    std::optional<int64_t> damagedHeaderAt;
};

// Decides how to open a file whose first bytes are `head` (at least
// kScanLimit plus room for one header, when the file is that long): at its
// start, or at the first whole header.  Nothing when it holds no LZH
// archive.
std::optional<Location> LocateArchive(std::span<const uint8_t> head);

// The same for the open file `fd` of `size` bytes whose first bytes are
// `head`, with the test for a program's bytes: the archive starts at the
// first whole header from which whole headers run on to an end mark or
// the end of the file, so that a header-like run of bytes inside a
// program's stub is passed over; and where that run ends at an end mark
// with more of the file after it, at a later such header whose run
// reaches the end of the file, if there is one (a small archive inside a
// stub).  Where no position has such a run (a damaged or cut archive), the
// first whole header.
std::optional<Location> LocateArchiveIn(int fd, int64_t size, std::span<const uint8_t> head);

// True when the file `fd` of `size` bytes holds at `at` the start of a
// member header (its method id "-xxx-" at bytes 2 to 6, as far as the file
// goes; one or two last bytes that are not padding are a header's first)
// whose own length runs past the end of the file: an archive cut short
// inside a header, which a reader can take for the archive's end.
// A level-2/3 header whose chain runs on past its stated length is
// damaged, not cut.
// `head`, the file's first bytes as already read, serves the reads it
// covers.
bool HeaderCutShortAt(int fd, int64_t at, int64_t size, std::span<const uint8_t> head = {});

// A member as its header states it.  The walk fills one record header after
// header: FillInfo (scan.cpp) sets every field.
struct MemberHeaderInfo {
    std::string method;         // e.g. "-lh5-"
    std::string storedName;     // directory and name as the filter joins them, separators as 0x5C
    uint64_t originalSize = 0;  // 64 bits wide where an extended header gives the sizes
    uint64_t dataBytes = 0;     // packed data after the header and its extended headers
    uint32_t dosDateTime = 0;
    std::optional<uint32_t> unixTime;  // level 2, a UNIX time extended header, a level-0 UNIX tail
    std::string type;                  // "MSDOS", "UNIX" or "Unknown", as the listing names it
    uint8_t osId = 0;                  // the OS byte as stored ('K', '9', '2', ...); 0 where none
    bool endsInSeparator = false;      // the whole stored path ends in a separator
    unsigned level = 0;                // header level, 0 to 3
    std::optional<uint16_t> crc;       // CRC-16 of the contents, when the header stores one
    std::optional<uint16_t> unixMode;  // st_mode bits, when the header stores a UNIX mode
    bool listed = true;                // false: the filter leaves it out of its listing

    int64_t headerOffset = 0;  // where the header starts in the file
    int64_t dataOffset = 0;    // where the member's data starts in the file
    // Directory and name exactly as stored, every byte of them (0xFF
    // separators kept, and what follows a NUL in a name field).
    std::string storedBytes;
    // The text after a NUL in a level-0/1 name field: Amiga and MorphOS
    // LhA keep a file's comment there.
    std::string comment;
    std::optional<std::string> utf16Name;       // UTF-16LE file name, when stored
    std::optional<std::string> utf16Directory;  // UTF-16LE directory, 0xFFFF separators, when stored
    std::optional<uint32_t> codePage;           // of the 8-bit names, when stored
    std::optional<uint16_t> dosAttributes;
    std::optional<uint16_t> uid, gid;
    std::string userName, groupName;
    // The header's own checks: the level-0/1 byte sum, the CRC-16 of an
    // extended header 0x00.  Empty when it stores none.
    struct HeaderCheck {
        const char* kind;  // "sum" or "crc"
        uint16_t stored;
        uint16_t computed;
    };
    // A header has a sum, a CRC, or both.
    struct HeaderChecks {
        HeaderCheck checks[2]{};
        size_t count = 0;
        const HeaderCheck* begin() const { return checks; }
        const HeaderCheck* end() const { return checks + count; }
        bool empty() const { return count == 0; }
        void Add(const HeaderCheck& check) {
            if (count < std::size(checks)) checks[count++] = check;
        }
    };
    HeaderChecks headerChecks;
    bool HeaderIntact() const {
        for (const HeaderCheck& check : headerChecks)
            if (check.stored != check.computed) return false;
        return true;
    }
};

// Reads a file of `size` bytes at any offset through one large buffer, so
// that a walk over many small headers makes one system call per buffer,
// not one per header.  `head`, the file's first bytes as the caller has
// already read them, serves the reads it covers without reading them again.
class FileWindow {
public:
    FileWindow(int fd, uint64_t size, std::span<const uint8_t> head = {}) : fd_(fd), size_(size), head_(head) {}
    // Reads another file, as the constructor does; the buffer stays.
    void Restart(int fd, uint64_t size, std::span<const uint8_t> head);
    // Up to `count` bytes at `offset`; fewer at the end of the file.  They
    // stay valid until the next Read.  With `andAfter`, also whatever the
    // window holds after them.
    std::span<const uint8_t> Read(int64_t offset, size_t count, bool andAfter = false);

private:
    static constexpr size_t kBytes = size_t{16} * 1024;
    int fd_;
    uint64_t size_;
    std::span<const uint8_t> head_;
    uint64_t at_ = 0;  // file offset of bytes_[0]
    std::vector<uint8_t> bytes_;
};

struct HeaderBuffers;

// The member headers from the one at `archiveAt` on, one at a time, with
// the rules of WalkMemberHeaders.
class HeaderWalk {
public:
    HeaderWalk(int fd, int64_t archiveAt);
    // The same over a file of `size` bytes whose first bytes `head` holds,
    // as FileWindow reads it.
    HeaderWalk(int fd, uint64_t size, int64_t archiveAt, std::span<const uint8_t> head);
    // A walk of nothing until Restart gives it a file.
    HeaderWalk();
    ~HeaderWalk();
    // Walks another file, as that constructor does; the buffers of the
    // last walk serve this one.
    void Restart(int fd, uint64_t size, int64_t archiveAt, std::span<const uint8_t> head);
    HeaderWalk(const HeaderWalk&) = delete;
    HeaderWalk& operator=(const HeaderWalk&) = delete;
    // Reads the next header into `header`, reusing its buffers; false from
    // the first one that cannot be read on.
    bool Next(MemberHeaderInfo& header);
    // Next for a walk that wants only each stored name (as storedName) and
    // OS byte: it stops where Next would, without the header's own checks.
    bool NextName(std::string& storedName, uint8_t& osId);
    // Once Next has answered false, where the header it could not read
    // starts: past the end of the file when the last member's data runs
    // beyond it.
    int64_t offset() const { return offset_; }
    // Where the last header Next read starts, and where its data starts;
    // -1 when it has read none since the walk began.
    int64_t headerOffset() const { return headerOffset_; }
    int64_t dataOffset() const { return dataOffset_; }

    // Walks on from the header at `offset`, as from an archive's first.
    void RestartAt(int64_t offset);
    // The first header at `from` or after it that the walk could go on
    // from past damage (lzhf::format::FindResumableHeader, with
    // `enclosingEnd` where the data of the member `from` lies in ends);
    // nothing when there is none.
    std::optional<int64_t> FindResumable(int64_t from, int64_t enclosingEnd);
    // True when the file holds nothing from `at` on but a transfer's
    // padding: zeros, or the 0x1A that fills a last record.
    bool OnlyPaddingFrom(int64_t at);
    // The byte at `at`; nothing past the end of the file.
    std::optional<uint8_t> ByteAt(int64_t at);

private:
    // Moves on to the header at `next`, the last one's data at `dataOffset`
    // from its start; false, and the walk ended, when there is no next
    // header or it does not lie further on.
    bool MoveTo(std::optional<int64_t> next, uint64_t dataOffset);
    FileWindow file_;
    uint64_t size_;
    int64_t offset_;
    int64_t headerOffset_ = -1;
    int64_t dataOffset_ = -1;
    bool ended_ = false;
    std::unique_ptr<HeaderBuffers> buffers_;  // the texts' own, kept from header to header
};

// Every member header, directory entries included, walked from the header
// at `archiveAt` of the open file `fd`.  Stops quietly at the first header
// it cannot read, or that runs past the end of the file: what the filter
// reads of such a header is not to be acted on.
std::vector<MemberHeaderInfo> WalkMemberHeaders(int fd, int64_t archiveAt);

// The listing's 32-bit Size cell for a member of `size` bytes.
inline uint32_t ListedSize(uint64_t size) { return size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(size); }

}  // namespace lzh
