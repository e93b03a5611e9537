// One archive as the tool sees it: recognised, opened on its own filter
// instance, listed, and with every listed member's name decoded.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "library.h"
#include "names.h"
#include "row_builder.h"
#include "safe_output.h"
#include "scan.h"
#include "sinks.h"
#include "streams.h"

namespace lzh {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a member or a listing failed
inline constexpr int kExitUnusable = 2;       // bad usage, a file that cannot be read as an archive
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT; SIGTERM gives 143

// A whole archive that cannot be used; the message names what went wrong.
struct ArchiveError : std::runtime_error {
    ArchiveError(const std::string& message, int code) : std::runtime_error(message), exitCode(code) {}
    int exitCode;
};

struct Member {
    uint32_t position = 0;  // 1-based place among the archive's headers
    bool listed = false;    // the filter lists it, as row `index` of segment `segment`
    uint32_t index = 0;
    uint32_t segment = 0;  // which of the filter instances lists it (see ArchiveView)
    // The filter's ResumePoint just before its row, from which another
    // instance on its segment lists that row alone (a MemberReader does).
    std::optional<lzhhost::ResumePoint> listedFrom;
    lzhhost::Row row;    // for an entry the filter does not list, made from its header
    std::string stored;  // the name's bytes, directory and file joined by 0x5C
    DecodedName name;
    // A UNIX symbolic link, stored as an empty member named "link|target".
    std::optional<std::pair<DecodedName, DecodedName>> link;
    bool directory = false;               // a directory entry without data
    std::optional<std::string> unusable;  // why an entry that cannot be a file or directory is skipped
    std::string method;                   // empty when the header walk could not tell
    std::string comment;                  // its file comment in UTF-8, bytes it cannot decode kept; empty: none
    std::optional<uint32_t> unixTime;     // exact time, when the header stores one
    // The member's header as the tool's own walk read it, where that agrees
    // with the listing.
    std::optional<MemberHeaderInfo> header;
    // Where the damaged region it follows starts, for a member found by
    // going on past damage; nothing before any damage.
    std::optional<int64_t> damageBefore;

    // The original size in bytes: exact from the header where the walk read
    // it, else the row's 32-bit Size cell (0xFFFFFFFF for a member that does
    // not fit in it).
    uint64_t Size() const { return header ? header->originalSize : row.size; }

    // The modification time to restore; nothing when the stored date is not
    // valid.  A DOS date and time is local time, or UTC when `utc` is set;
    // an exact UNIX time is the same either way.
    std::optional<std::time_t> Modified(bool utc = false) const;
    // True when the header stores no date at all (a DOS date and time of 0,
    // no exact time): the listing's date stands in for none.
    bool Undated() const { return header && !unixTime && header->dosDateTime == 0; }
};

// The modification time a DOS date/time value names, read in the local
// time zone (or as UTC); nothing when its fields are out of range.
std::optional<std::time_t> DosTimeToSeconds(uint32_t dosDateTime, bool utc);

// The name of the system that made the member's header, from its system
// byte ("MS-DOS", "UNIX", "Amiga", ...); "generic" when it stores none.
std::string SystemName(const Member& member);

// How messages and listings name a member: "link -> target" for a link,
// a trailing '/' for a directory, its position when it has no name.
std::string ShownName(const Member& member);
// The same appended to `text`.
void AppendShownName(std::string& text, const Member& member);

// Opens `path` for reading as an archive and answers its size, refusing
// anything but a regular file without blocking on it.  Throws ArchiveError.
Fd OpenArchiveFile(const std::string& path, int64_t& size);

// How many of a file's first bytes are read at once to tell where its
// archive starts: most archives start with a header, and most small ones
// are read whole by it.
inline constexpr size_t kGlanceBytes = lzhhost::FileStream::kBufferSize;

// Leaves the elements a vector grows by as they are, for bytes that a read
// is about to fill: clearing them first would cost, for the glance, all of
// its bytes for the few that a small archive has.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    explicit UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A file's first bytes, as read to tell where its archive starts.
using FileHead = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

// Where the archive of the open file starts.  Throws ArchiveError when it
// holds none the tool can read.  `head` receives the first bytes of the
// file as they were read to tell; with `glanced`, it holds the first
// min(size, kGlanceBytes) of them already.
Location LocateIn(int fd, int64_t size, FileHead& head, bool glanced = false);
Location LocateIn(int fd, int64_t size);

// Bytes of the file where no member could be read, which the walk went on
// past (or could not).
struct DamagedRegion {
    int64_t offset = 0;
    int64_t size = 0;  // the bytes skipped
    // The position of the member the listing went on with; nothing when no
    // member was found after the region.
    std::optional<uint32_t> resumedAt;
    // It starts at an end mark: the members after it follow the end of the
    // archive (a header zeroed, or a second archive after the first).
    bool afterEnd = false;
    std::string message;  // what the commands say of it
};

// An archive is either listed whole when it is opened, its members kept
// (members()), or streamed: opened by Read, then listed by Walk, which
// hands over one member at a time and keeps none.  A streamed view reads
// one archive after another, and what it holds (its buffers, its walks'
// records) serves them all.
//
// A filter instance lists at most 65,535 rows, and reaches 4 GiB, from
// where its stream starts.  A larger archive is listed in segments: one
// instance after another, each on a stream that starts at the header
// where the one before could not go on.  Damage ends a segment too: where
// the walk of headers cannot go on (a header that cannot be read, a
// member's data that runs past the next header or the end of the file,
// headers after an end mark), the walk scans forward for the next header
// it could go on from (lzhf::format::FindResumableHeader), each byte once,
// and a fresh instance lists on from there.
class ArchiveView {
public:
    // Throws ArchiveError when the file cannot be read or holds no archive.
    // `shownPath`, when given, is how messages name the file instead of `path`.
    // Lists the whole archive and keeps its members.  Without `recover` the
    // listing stops at the first damage.
    ArchiveView(const lzhhost::Library& library, const std::string& path, NameDecoder& names,
                const std::string& shownPath = {}, bool recover = true);
    // A view of no archive yet.  `names` must outlive the view.
    ArchiveView(const lzhhost::Library& library, NameDecoder& names, bool recover = true);
    ~ArchiveView();
    ArchiveView(const ArchiveView&) = delete;
    ArchiveView& operator=(const ArchiveView&) = delete;

    // Opens the archive `file` of `size` bytes, which messages name
    // `shownPath`, in place of the one before; lists nothing.  Throws
    // ArchiveError when it holds no archive the filter opens.  `glance`,
    // when given, holds the file's first min(size, kGlanceBytes) bytes as
    // read already; the view takes them, and leaves a buffer of its own
    // in their place.
    void Read(Fd file, int64_t size, const std::string& shownPath, FileHead* glance = nullptr);
    // Ends the archive's filter instances and closes its file; OnDamage's
    // function goes too.
    void Close();

    // Lists the archive, handing each member to `each` as soon as its row
    // has arrived, before the next header is read; `each` may extract it,
    // and answers false to stop the walk there.  Throws ArchiveError when
    // the filter's listing is malformed.
    void Walk(const std::function<bool(Member&)>& each);
    // Each damaged region Walk meets goes to `damaged` once it is known,
    // before the members after it.
    void OnDamage(std::function<void(const DamagedRegion&)> damaged) { damaged_ = std::move(damaged); }

    const std::string& path() const { return path_; }
    // The members of a view listed whole; empty for a streamed one.
    const std::vector<Member>& members() const { return members_; }
    const std::string& fileTypeName() const { return fileTypeName_; }
    // The encoding its 8-bit names are decoded in.  It is chosen when a
    // name first needs it, or when asked for.
    const std::string& nameEncoding();
    int64_t archiveAt() const { return location_.archiveAt; }
    // Bytes at the start of the file that the archive follows and that are
    // no self-extracting program's stub: skipped, and to be said so.  Where
    // they hold a damaged header, listingFailure says that instead.
    int64_t skippedBytes() const {
        return location_.afterProgram || location_.damagedHeaderAt ? 0 : location_.archiveAt;
    }
    // Empty when the listing reached the archive's end; else why it stopped
    // short of it (for a streamed view, known once Walk has returned).
    const std::string& listingFailure() const { return listingFailure_; }
    // The damaged regions the walk met, in file order: a damaged header
    // before the first one listed among them.
    const std::vector<DamagedRegion>& damagedRegions() const { return regions_; }
    // Whether all of the archive was read: nothing damaged, nothing left.
    bool Complete() const { return listingFailure_.empty() && regions_.empty(); }

    lzhhost::ExtractResult Extract(const Member& member, lzhhost::SinkBase& sink,
                                   const lzhhost::ProgressFunction& progress);
    // Where the stream of the segment that lists `member` starts, for a
    // MemberReader; asked on the walk's thread, while the walk goes on.
    int64_t SegmentBase(const Member& member) const { return segmentBases_[member.segment]; }
    // Of the extraction of `member` just made, which answered `result`
    // with `delivered` bytes taken by its sink: when it failed because the
    // member's contents are damaged, how many of those bytes decoded before
    // the damage (all of them, unless the file cuts the member's data, when
    // only those decoded before the filter found nothing left to read
    // count); nothing for any other outcome.  The filter hands over whole
    // windows, and none that it found damaged.
    std::optional<uint64_t> Salvageable(const Member& member, const lzhhost::ExtractResult& result,
                                        uint64_t delivered) const;

private:
    friend class MemberReader;
    // Chooses the one encoding of the archive's 8-bit names from every
    // header's stored name (a walk of the headers alone).  Names of
    // printable ASCII read the same in all, so an archive of such names
    // never needs the walk.
    void ChooseEncoding();
    // Decodes the member's name in the archive's encoding, and tells links
    // and directory entries by it.
    void Recognise(Member& member);
    // A file stream that notes a read that finds nothing left in the file.
    class WatchedStream final : public lzhhost::FileStream {
    public:
        using FileStream::FileStream;
        uint32_t Read(void* buffer, uint32_t count) override {
            const uint32_t got = FileStream::Read(buffer, count);
            ranOut = ranOut || (got == 0 && count != 0);
            return got;
        }
        bool ranOut = false;
    };
    // One filter instance, over the stream of one segment.  The stream and
    // the row builder outlive the instances they serve.
    struct Instance {
        uint32_t segment = 0;
        std::unique_ptr<WatchedStream> stream;
        std::unique_ptr<lzhhost::RowBuilder> rows;
        std::optional<lzhhost::Archive> archive;
        uint32_t rowsListed = 0;  // for one opened again: how far it has listed
    };
    // Opens `instance` on segment `segment`, whose stream starts at `base`,
    // the file's first bytes `head` serving its first reads.  Throws
    // ArchiveError when the filter will not open it.
    void Open(Instance& instance, uint32_t segment, int64_t base, std::span<const uint8_t> head) const;
    // The instance that extracts `member`: the walk's own, or one opened
    // again on the member's segment and listed on to its row.
    Instance& InstanceFor(const Member& member);
    static void ListOnTo(Instance& instance, uint32_t index);
    // Lists the row of `member` on `instance`, from where the walk listed it.
    static void ListRowOf(Instance& instance, const Member& member);
    // Extracts `member` on `instance`; `decodedBeforeEnd` gets the bytes
    // its sink took before a read found nothing left in the file.
    static lzhhost::ExtractResult ExtractOn(Instance& instance, const Member& member, lzhhost::SinkBase& sink,
                                            const lzhhost::ProgressFunction& progress, uint64_t& decodedBeforeEnd);
    std::optional<uint64_t> SalvageableOf(const Member& member, const lzhhost::ExtractResult& result,
                                          uint64_t delivered, uint64_t decodedBeforeEnd) const;
    void AddFailure(const std::string& why);
    // Where the walk stopped: where it could read no header, or holds one
    // the filter would not list.
    struct WalkStop {
        int64_t at;
        int64_t scanFrom;      // where a scan starts: the data of the last member read, which damage may have cut
        int64_t enclosingEnd;  // where that data ends, when it does inside the file; else 0
        int64_t lastHeader;    // where that member's header starts
    };
    // Where a walk that stopped goes on: nothing at the archive's end, or
    // where no member can be read on, having noted what was damaged.
    // `next` is the position the next member would have.
    std::optional<int64_t> PastDamage(const WalkStop& stop, HeaderWalk& headers, uint32_t next);
    // How messages name the member whose header starts at `headerOffset`.
    std::string ShownNameAt(int64_t headerOffset);
    void NoteRegion(DamagedRegion region);

    const lzhhost::Library* library_;
    std::string path_;
    NameDecoder* names_;
    int64_t size_ = 0;
    Fd file_;
    Location location_{};
    FileHead head_;                      // the file's first bytes, read once for every reader
    std::vector<int64_t> segmentBases_;  // where each segment's stream starts in the file
    Instance listing_;                   // the one the walk lists with
    std::unique_ptr<Instance> reopened_;
    std::string fileTypeName_;
    std::string nameEncoding_;
    bool encodingChosen_ = false;
    std::vector<Member> members_;
    bool recover_;
    std::optional<DamagedRegion> startDamage_;  // a damaged header before the archive the search found
    std::string listingFailure_;
    std::vector<DamagedRegion> regions_;
    std::function<void(const DamagedRegion&)> damaged_;
    uint64_t decodedBeforeEnd_ = 0;  // of the last extraction: bytes its sink took before a read found nothing
    int64_t scannedTo_ = 0;          // the scans for a header to go on from have passed every offset before it
    // What Walk reads with, kept from archive to archive.
    HeaderWalk headers_;
    HeaderWalk encodingHeaders_;  // ChooseEncoding's, which may walk while Walk does
    Member member_;
};

// Extracts members of a view's archive on a filter instance of its own,
// so that several can extract at once, each on a thread of its own, while
// the view's walk goes on.  Its instance lists on as far as each member
// needs, so that members are best given in the order of the archive.
class MemberReader {
public:
    explicit MemberReader(const ArchiveView& view) : view_(&view) {}

    // As ArchiveView::Extract, for `member` listed on the segment whose
    // stream starts at `segmentBase` (ArchiveView::SegmentBase).
    lzhhost::ExtractResult Extract(const Member& member, int64_t segmentBase, lzhhost::SinkBase& sink,
                                   const lzhhost::ProgressFunction& progress);
    // As ArchiveView::Salvageable, of the extraction just made here.
    std::optional<uint64_t> Salvageable(const Member& member, const lzhhost::ExtractResult& result,
                                        uint64_t delivered) const;

private:
    const ArchiveView* view_;
    ArchiveView::Instance instance_;
    bool opened_ = false;
    uint64_t decodedBeforeEnd_ = 0;
};

// What a damaged header check says about it; empty when every check holds.
std::string HeaderDamage(const MemberHeaderInfo& header);

// Why an extraction the filter answered did not deliver the member, or
// nothing when it did.  `delivered` is the byte count that reached the sink.
std::optional<std::string> ExtractionFailure(const Member& member, const lzhhost::ExtractResult& result,
                                             uint64_t delivered);

}  // namespace lzh
