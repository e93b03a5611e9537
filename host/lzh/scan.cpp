// The tool's reading of archive files for the header grammar.  The filter
// accepts a header on its signature alone; to pick the real archive out of
// a program's bytes the tool wants more: a whole, sound header, and whole
// headers running on from it.
#include "scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/header_run.h"
#include "format/layout.h"
#include "format/resync.h"
#include "lzhfilter.h"

namespace lzh {

namespace fmt = lzhf::format;

namespace {

constexpr uint32_t kMostMembers = 65536;
constexpr uint8_t kNothing = 0;

// Reads up to `count` bytes at `offset` into `bytes`; fewer at the end of the file.
void ReadInto(int fd, int64_t offset, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
}

uint64_t FileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

const uint8_t* ReadFromWindow(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return &kNothing;
    // All the window holds from there: the grammar takes what follows the
    // bytes it asked for (the rest of a header) from them too.
    const std::span<const uint8_t> bytes =
        static_cast<FileWindow*>(context)->Read(static_cast<int64_t>(offset), count, true);
    *got = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX));
    return bytes.empty() ? &kNothing : bytes.data();
}

fmt::FileSource SourceOf(FileWindow& file, uint64_t size) { return {ReadFromWindow, &file, size}; }

// What fills the end of a file after its data: zeros, or the 0x1A a
// transfer fills its last record with.
bool IsPadding(uint8_t byte) { return byte == 0x00 || byte == 0x1A; }

// True when the file holds nothing from `from` on but padding.
bool OnlyPadding(FileWindow& file, uint64_t from, uint64_t size) {
    for (uint64_t at = from; at < size;) {
        const std::span<const uint8_t> bytes = file.Read(static_cast<int64_t>(at), size_t{4096});
        if (bytes.empty()) break;
        if (!std::all_of(bytes.begin(), bytes.end(), IsPadding)) return false;
        at += bytes.size();
    }
    return true;
}

std::string KeptOf(const fmt::StoredText& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.kept);
}

}  // namespace

// The buffers a header's texts are read into, kept from header to header:
// each grows to the longest text of its kind yet met, so that every name
// is kept whole.
struct HeaderBuffers {
    static constexpr size_t kTexts = 7;
    static constexpr size_t kFirstBytes = 256;
    std::vector<uint8_t> bytes[kTexts];
    std::vector<char> path;
    fmt::HeaderTexts texts;
    fmt::StoredText* const slots[kTexts] = {&texts.baseName,     &texts.fileName,      &texts.directory,
                                            &texts.wideFileName, &texts.wideDirectory, &texts.groupName,
                                            &texts.userName};

    HeaderBuffers() {
        for (std::vector<uint8_t>& buffer : bytes) buffer.resize(kFirstBytes);
        Bind();
    }
    HeaderBuffers(const HeaderBuffers&) = delete;
    HeaderBuffers& operator=(const HeaderBuffers&) = delete;
    void Bind() {
        for (size_t i = 0; i < kTexts; ++i) *slots[i] = {bytes[i].data(), static_cast<uint32_t>(bytes[i].size())};
    }
    // After a read, grows each buffer a text did not fit; true when one did not.
    bool GrowForCutTexts() {
        bool grown = false;
        for (size_t i = 0; i < kTexts; ++i) {
            if (slots[i]->kept == slots[i]->size) continue;
            bytes[i].resize(slots[i]->size);
            grown = true;
        }
        if (grown) Bind();
        return grown;
    }
    fmt::JoinedPath Join() {
        size_t longest = 0;
        for (const std::vector<uint8_t>& buffer : bytes) longest = std::max(longest, buffer.size());
        path.resize(fmt::MostPathBytes(static_cast<uint32_t>(longest)));
        return fmt::JoinPath(texts, path.data(), static_cast<uint32_t>(path.size()));
    }
};

namespace {

template <typename T>
std::optional<T> OptionalIf(bool present, T value) {
    return present ? std::optional<T>(value) : std::nullopt;
}

// `text`'s bytes before its first zero into `kept`; empty when absent.
void AssignText(std::string& kept, const fmt::StoredText& text) {
    if (text.present)
        kept.assign(reinterpret_cast<const char*>(text.bytes), text.textLength);
    else
        kept.clear();
}

// The grammar's fields of the header at `offset` as the tool keeps them.
// Each field is set in turn, strings written over, so that one record
// serves header after header without the cost of a fresh one.
void FillInfo(const fmt::HeaderFields& f, HeaderBuffers& buffers, int64_t offset, MemberHeaderInfo& info) {
    const fmt::HeaderTexts& t = buffers.texts;
    info.method.assign(f.method, fmt::kMethodBytes);
    const fmt::JoinedPath path = buffers.Join();
    info.storedName.assign(buffers.path.data(), path.length);
    info.originalSize = f.originalSize;
    info.dataBytes = f.dataSize;
    info.dosDateTime = f.level < 2 ? f.timeField : 0;
    uint32_t unixTime = 0;
    const bool exact = fmt::ExactUnixTimeOf(f, &unixTime);
    info.unixTime = OptionalIf(exact, unixTime);
    info.type = fmt::ListedSystemOf(f);
    info.osId = f.osId;
    info.endsInSeparator = path.endsInSeparator;
    info.level = f.level;
    info.crc = OptionalIf(f.hasDataCrc, f.dataCrc);
    info.unixMode = OptionalIf(f.hasUnixMode, f.unixMode);
    info.listed = !fmt::IsDirectoryEntry(path.endsInSeparator, f.dataSize, f.originalSize);
    info.headerOffset = offset;
    info.dataOffset = offset + static_cast<int64_t>(f.dataOffset);
    const fmt::StoredText& name = t.fileName.present ? t.fileName : t.baseName;
    info.storedBytes.assign(reinterpret_cast<const char*>(t.directory.bytes), t.directory.kept);
    info.storedBytes.append(reinterpret_cast<const char*>(name.bytes), name.kept);
    info.comment.clear();
    if (!t.fileName.present && t.baseName.textLength < t.baseName.kept) {
        const std::string after = KeptOf(t.baseName).substr(t.baseName.textLength + 1);
        info.comment = after.substr(0, after.find('\0'));
    }
    if (t.wideFileName.present)
        info.utf16Name = KeptOf(t.wideFileName);
    else
        info.utf16Name.reset();
    if (t.wideDirectory.present)
        info.utf16Directory = KeptOf(t.wideDirectory);
    else
        info.utf16Directory.reset();
    info.codePage = OptionalIf(f.hasCodePage, f.codePage);
    info.dosAttributes = OptionalIf(f.hasDosAttributes, f.dosAttributes);
    info.uid = OptionalIf(f.hasOwner, f.uid);
    info.gid = OptionalIf(f.hasOwner, f.gid);
    AssignText(info.userName, t.userName);
    AssignText(info.groupName, t.groupName);
    info.headerChecks = {};
    if (f.level < 2) info.headerChecks.Add({"sum", f.checksum, f.computedChecksum});
    if (f.hasHeaderCrc) info.headerChecks.Add({"crc", f.storedHeaderCrc, f.computedHeaderCrc});
}

// Reads the header at `offset` into `f` and `buffers`, with its own checks
// when `checks` asks for them, and answers the offset of the header after
// it; nothing when no header starts there, or it runs past the end of the
// file.
std::optional<int64_t> ReadAt(FileWindow& file, uint64_t size, int64_t offset, HeaderBuffers& buffers, bool checks,
                              fmt::HeaderFields& f) {
    const fmt::FileSource source = SourceOf(file, size);
    const auto at = static_cast<uint64_t>(offset);
    if (fmt::ReadHeaderAt(source, at, &f, &buffers.texts, checks) != fmt::HeaderResult::kHeader) return std::nullopt;
    // A text longer than its buffer was cut: read again, with room for it.
    if (buffers.GrowForCutTexts()) fmt::ReadHeaderAt(source, at, &f, &buffers.texts, checks);
    if (f.cutShort || fmt::HeaderEnd(f) > size - at) return std::nullopt;
    // A member whose data runs past what a file offset holds leads past the file's end.
    const uint64_t room = static_cast<uint64_t>(INT64_MAX) - at - f.dataOffset;
    return offset + static_cast<int64_t>(f.dataOffset + std::min(f.dataSize, room));
}

}  // namespace

bool HeaderCutShortAt(int fd, int64_t at, int64_t size, std::span<const uint8_t> head) {
    if (at < 0 || at >= size) return false;
    FileWindow file(fd, static_cast<uint64_t>(size), head);
    const std::span<const uint8_t> b = file.Read(at, fmt::kLevelBytes);
    const size_t n = b.size();
    // A method id "-xxx-" as far as the file goes.
    const size_t methodEnd = fmt::kMethodAt + fmt::kMethodBytes - 1;
    if (n == 0 || b[0] == fmt::kEndMark) return false;
    // One or two bytes are a header's first ones, unless they pad the file.
    if (n <= fmt::kMethodAt) return !std::all_of(b.begin(), b.end(), IsPadding);
    if (b[fmt::kMethodAt] != '-') return false;
    for (size_t i = fmt::kMethodAt + 1; i < std::min(n, methodEnd); ++i)
        if (b[i] <= 0x20 || b[i] >= 0x7F) return false;
    if (n > methodEnd && b[methodEnd] != '-') return false;
    if (n < fmt::kLevelBytes) return true;
    if (b[fmt::kLevelAt] > fmt::kHighestLevel) return false;
    fmt::HeaderFields f;
    fmt::HeaderTexts none;
    const auto left = static_cast<uint64_t>(size - at);
    const fmt::HeaderResult result =
        fmt::ReadHeaderAt(SourceOf(file, static_cast<uint64_t>(size)), static_cast<uint64_t>(at), &f, &none, false);
    // The length a header states for itself, or at level 1, which states
    // none for its chain, the chain as far as it goes.
    if (result == fmt::HeaderResult::kCutShort) return true;
    return result == fmt::HeaderResult::kHeader && (f.level == 1 ? f.cutShort : f.statedLength > left);
}

namespace {

bool SignatureAt(std::span<const uint8_t> head, size_t p) {
    return fmt::HasMemberSignature({head.data() + p, static_cast<uint32_t>(head.size() - p)});
}

bool WholeHeaderIn(std::span<const uint8_t> head, size_t p) {
    const fmt::ByteView bytes{head.data() + p, static_cast<uint32_t>(head.size() - p)};
    return fmt::HasMemberSignature(bytes) && fmt::IsWholeHeader(bytes);
}

// The first place from p on, before `end`, where a member header may
// start: one with the '-' of a method id at its byte 2.  Searches go from
// one such place to the next, as most bytes start no header.
size_t NextCandidate(std::span<const uint8_t> head, size_t p, size_t end) {
    const size_t last = std::min(end, head.size() > fmt::kMethodAt ? head.size() - fmt::kMethodAt : 0);
    if (p >= last) return end;
    const void* dash = std::memchr(head.data() + p + fmt::kMethodAt, '-', last - p);
    return dash == nullptr ? end
                           : static_cast<size_t>(static_cast<const uint8_t*>(dash) - head.data()) - fmt::kMethodAt;
}

// The first bytes of the programs a self-extracting archive's stub is
// known to be: `length` bytes at `at`.
struct ProgramMagic {
    uint8_t at;
    uint8_t length;
    uint8_t bytes[4];
};

constexpr ProgramMagic kPrograms[] = {
    {0, 2, {'M', 'Z'}},                // MS-DOS, OS/2 and Windows (MZ, NE, PE)
    {0, 2, {'Z', 'M'}},                // MS-DOS, in its early form
    {0, 4, {0x7F, 'E', 'L', 'F'}},     // ELF
    {0, 4, {0x00, 0x00, 0x03, 0xF3}},  // an Amiga hunk file
    {0, 2, {0x60, 0x1A}},              // Atari TOS
    {0, 2, {'H', 'U'}},                // Human68k .X
    {0, 2, {0x87, 0xCD}},              // an OS-9 module
    {2, 2, {0x01, 0x07}},              // a.out, big-endian: OMAGIC, NMAGIC, ZMAGIC
    {2, 2, {0x01, 0x08}},
    {2, 2, {0x01, 0x0B}},
    {0, 2, {0x07, 0x01}},  // a.out, little-endian
    {0, 2, {0x08, 0x01}},
    {0, 2, {0x0B, 0x01}},
    {0, 1, {0xC3}},  // a CP/M or MS-DOS .COM program, which begins with a jump
    {0, 1, {0xE9}},
    {0, 1, {0xEB}},
};

bool IsProgram(std::span<const uint8_t> head) {
    return std::any_of(std::begin(kPrograms), std::end(kPrograms), [&head](const ProgramMagic& magic) {
        return head.size() >= size_t{magic.at} + magic.length &&
               std::equal(magic.bytes, magic.bytes + magic.length, head.begin() + magic.at);
    });
}

// Bytes shaped like the start of a member header: a method id "-xxx-" at
// bytes 2 to 6.
bool HeaderShapedAt(std::span<const uint8_t> head, size_t q) {
    if (q + fmt::kMethodAt + fmt::kMethodBytes > head.size()) return false;
    const uint8_t* method = &head[q + fmt::kMethodAt];
    if (method[0] != '-' || method[fmt::kMethodBytes - 1] != '-') return false;
    return std::all_of(method + 1, method + fmt::kMethodBytes - 1, [](uint8_t c) { return c > 0x20 && c < 0x7F; });
}

// True when what the bytes at q state of a header's length and its data,
// read as a header of any level, ends exactly at `end`.
bool StatedEndIs(std::span<const uint8_t> head, size_t q, size_t end) {
    const fmt::ByteView v{&head[q], static_cast<uint32_t>(head.size() - q)};
    const uint64_t lengths[] = {2u + v.At(fmt::kHeaderSizeAt), v.Le16(fmt::kLevel2LengthAt),
                                v.Le32(fmt::kLevel3TotalAt)};
    return std::any_of(std::begin(lengths), std::end(lengths),
                       [&](uint64_t length) { return q + length + v.Le32(fmt::kPackedSizeAt) == end; });
}

// A member header before the archive at `archiveAt` that the search passed
// over because it cannot be read.  In bytes that are no program, anything
// shaped like a header is one; a program may well hold such bytes, and
// only one whose own sizes end exactly where the archive starts counts.
std::optional<int64_t> DamagedHeaderBefore(std::span<const uint8_t> head, size_t archiveAt, bool program) {
    for (size_t q = NextCandidate(head, 0, archiveAt); q < archiveAt; q = NextCandidate(head, q + 1, archiveAt))
        if (HeaderShapedAt(head, q) && (!program || StatedEndIs(head, q, archiveAt))) return static_cast<int64_t>(q);
    return std::nullopt;
}

// A file whose first header stands at its start, or that is only the end
// mark (an empty archive).
std::optional<Location> ArchiveAtStart(std::span<const uint8_t> head) {
    const size_t n = head.size();
    if ((n == 1 && head[0] == fmt::kEndMark) || (n >= fmt::kLevelBytes && SignatureAt(head, 0)))
        return Location{LZHF_FILETYPE_PLAIN, 0, 0, false, std::nullopt};
    return std::nullopt;
}

// The archive whose first header is at p > 0, and what lies before it.
Location ArchiveFrom(std::span<const uint8_t> head, size_t p) {
    // Where the filter's own scan would stop: the first signature among the
    // positions it tests.  Where it would land on this header itself it
    // opens the file as self-extracting; otherwise it gets a stream that
    // starts here.
    const size_t filterRead = std::min<size_t>(head.size(), kFilterScanBytes);
    const size_t filterEnd = filterRead >= fmt::kLevelBytes ? filterRead - fmt::kLevelBytes + 1 : 0;
    std::optional<size_t> filterFinds;
    for (size_t q = NextCandidate(head, 0, filterEnd); q < filterEnd && !filterFinds;
         q = NextCandidate(head, q + 1, filterEnd))
        if (SignatureAt(head, q)) filterFinds = q;
    const auto at = static_cast<int64_t>(p);
    Location location = filterFinds == p ? Location{LZHF_FILETYPE_SELF_EXTRACTING, 0, at, false, std::nullopt}
                                         : Location{LZHF_FILETYPE_PLAIN, at, at, false, std::nullopt};
    location.afterProgram = IsProgram(head);
    location.damagedHeaderAt = DamagedHeaderBefore(head, p, location.afterProgram);
    return location;
}

// True when a run of headers ends where the file does: at its last byte,
// or at an end mark followed by nothing but padding.
bool RunsToFileEnd(FileWindow& file, const fmt::HeaderRun& run, uint64_t size) {
    if (run.end == fmt::RunEnd::kReachesFileEnd || run.end == fmt::RunEnd::kMostHeaders) return true;
    if (run.end != fmt::RunEnd::kReachesEndMark) return false;
    return OnlyPadding(file, run.endAt + 1, size);
}

}  // namespace

std::optional<Location> LocateArchive(std::span<const uint8_t> head) {
    if (std::optional<Location> start = ArchiveAtStart(head)) return start;
    const size_t scanEnd = std::min<size_t>(head.size(), kScanLimit);
    for (size_t p = NextCandidate(head, 1, scanEnd); p < scanEnd; p = NextCandidate(head, p + 1, scanEnd))
        if (WholeHeaderIn(head, p)) return ArchiveFrom(head, p);
    return std::nullopt;
}

std::optional<Location> LocateArchiveIn(int fd, int64_t size, std::span<const uint8_t> head) {
    if (std::optional<Location> start = ArchiveAtStart(head)) return start;
    FileWindow file(fd, static_cast<uint64_t>(size), head);
    const auto fileSize = static_cast<uint64_t>(size);
    const fmt::FileSource source = SourceOf(file, fileSize);
    const size_t scanEnd = std::min<size_t>(head.size(), kScanLimit);
    // Each search follows a header once: a run that comes to one an earlier
    // run of the same search went through goes that run's way, which did
    // not lead where the search looks.
    std::vector<uint8_t> seen(scanEnd);
    auto runFrom = [&](size_t p) { return fmt::FollowHeaders(source, p, kMostMembers, seen.data(), seen.size()); };

    // The first whole header from which whole headers run on to an end mark
    // or the end of the file, as they do in an archive and not in a program
    // that happens to hold one header's bytes.
    std::optional<size_t> found;
    fmt::HeaderRun run{};
    for (size_t p = NextCandidate(head, 1, scanEnd); p < scanEnd && !found; p = NextCandidate(head, p + 1, scanEnd)) {
        if (!WholeHeaderIn(head, p)) continue;
        run = runFrom(p);
        if (run.end != fmt::RunEnd::kBroken && run.end != fmt::RunEnd::kSeen) found = p;
    }
    // A run that ends with an end mark and more of the program after it is
    // an archive inside the program's stub, where a later run reaches the
    // end of the file; an archive followed by other bytes is still one.
    if (found && !RunsToFileEnd(file, run, fileSize)) {
        std::fill(seen.begin(), seen.end(), uint8_t{0});
        for (size_t p = NextCandidate(head, run.endAt + 1, scanEnd); p < scanEnd;
             p = NextCandidate(head, p + 1, scanEnd)) {
            if (WholeHeaderIn(head, p) && RunsToFileEnd(file, runFrom(p), fileSize)) {
                found = p;
                break;
            }
        }
    }
    if (found) return ArchiveFrom(head, *found);
    // A damaged or cut archive has no such run; it still opens where its
    // first whole header is.
    return LocateArchive(head);
}

void FileWindow::Restart(int fd, uint64_t size, std::span<const uint8_t> head) {
    fd_ = fd;
    size_ = size;
    head_ = head;
    at_ = 0;
    bytes_.clear();
}

std::span<const uint8_t> FileWindow::Read(int64_t offset, size_t count, bool andAfter) {
    const auto at = static_cast<uint64_t>(offset);
    if (offset < 0 || at >= size_) return {};
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - at));
    if (at + count <= head_.size())
        return head_.subspan(static_cast<size_t>(at), andAfter ? head_.size() - static_cast<size_t>(at) : count);
    if (at < at_ || at + count > at_ + bytes_.size()) {
        // One large read serves the headers that follow this one too.
        at_ = at;
        ReadInto(fd_, offset, static_cast<size_t>(std::min<uint64_t>(std::max(count, kBytes), size_ - at)), bytes_);
    }
    const auto from = static_cast<size_t>(at - at_);
    return std::span<const uint8_t>(bytes_).subspan(from, andAfter ? bytes_.size() - from
                                                                   : std::min(count, bytes_.size() - from));
}

HeaderWalk::HeaderWalk(int fd, int64_t archiveAt) : HeaderWalk(fd, FileSize(fd), archiveAt, {}) {}

HeaderWalk::HeaderWalk(int fd, uint64_t size, int64_t archiveAt, std::span<const uint8_t> head)
    : file_(fd, size, head), size_(size), offset_(archiveAt), buffers_(std::make_unique<HeaderBuffers>()) {}

HeaderWalk::HeaderWalk() : file_(-1, 0), size_(0), offset_(0), ended_(true) {}

HeaderWalk::~HeaderWalk() = default;

void HeaderWalk::Restart(int fd, uint64_t size, int64_t archiveAt, std::span<const uint8_t> head) {
    if (!buffers_) buffers_ = std::make_unique<HeaderBuffers>();  // made by the first walk that reads
    file_.Restart(fd, size, head);
    size_ = size;
    RestartAt(archiveAt);
}

bool HeaderWalk::Next(MemberHeaderInfo& header) {
    if (ended_) return false;
    fmt::HeaderFields f;
    const std::optional<int64_t> next = ReadAt(file_, size_, offset_, *buffers_, true, f);
    if (next) FillInfo(f, *buffers_, offset_, header);
    return MoveTo(next, f.dataOffset);
}

bool HeaderWalk::NextName(std::string& storedName, uint8_t& osId) {
    if (ended_) return false;
    fmt::HeaderFields f;
    const std::optional<int64_t> next = ReadAt(file_, size_, offset_, *buffers_, false, f);
    if (next) {
        const fmt::JoinedPath path = buffers_->Join();
        storedName.assign(buffers_->path.data(), path.length);
        osId = f.osId;
    }
    return MoveTo(next, f.dataOffset);
}

bool HeaderWalk::MoveTo(std::optional<int64_t> next, uint64_t dataOffset) {
    if (!next || *next <= offset_) {
        ended_ = true;
        return false;
    }
    headerOffset_ = offset_;
    dataOffset_ = offset_ + static_cast<int64_t>(dataOffset);
    offset_ = *next;
    return true;
}

void HeaderWalk::RestartAt(int64_t offset) {
    offset_ = offset;
    headerOffset_ = dataOffset_ = -1;
    ended_ = false;
}

std::optional<int64_t> HeaderWalk::FindResumable(int64_t from, int64_t enclosingEnd) {
    if (from < 0) return std::nullopt;
    const fmt::Resync found = fmt::FindResumableHeader(SourceOf(file_, size_), static_cast<uint64_t>(from),
                                                       static_cast<uint64_t>(std::max<int64_t>(enclosingEnd, 0)));
    if (!found.found) return std::nullopt;
    return static_cast<int64_t>(found.at);
}

bool HeaderWalk::OnlyPaddingFrom(int64_t at) { return at >= 0 && OnlyPadding(file_, static_cast<uint64_t>(at), size_); }

std::optional<uint8_t> HeaderWalk::ByteAt(int64_t at) {
    const std::span<const uint8_t> byte = file_.Read(at, 1);
    if (byte.empty()) return std::nullopt;
    return byte[0];
}

std::vector<MemberHeaderInfo> WalkMemberHeaders(int fd, int64_t archiveAt) {
    std::vector<MemberHeaderInfo> members;
    HeaderWalk walk(fd, archiveAt);
    for (MemberHeaderInfo header; walk.Next(header);) members.push_back(header);
    return members;
}

}  // namespace lzh
