// The tool's reading of archive files for the header grammar.  The filter
// accepts a header on its signature alone; to pick the real archive out of
// a program's bytes the tool wants more: a whole, sound header, and whole
// headers running on from it.
#include "scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "format/header_run.h"
#include "format/layout.h"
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
    const std::span<const uint8_t> bytes = static_cast<FileWindow*>(context)->Read(static_cast<int64_t>(offset), count);
    *got = static_cast<uint32_t>(bytes.size());
    return bytes.empty() ? &kNothing : bytes.data();
}

fmt::FileSource SourceOf(FileWindow& file, uint64_t size) { return {ReadFromWindow, &file, size}; }

std::string TextOf(const fmt::StoredText& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.textLength);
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

    HeaderBuffers() {
        for (std::vector<uint8_t>& buffer : bytes) buffer.resize(kFirstBytes);
        Bind();
    }
    fmt::StoredText* Slot(size_t i) {
        fmt::StoredText* slots[kTexts] = {&texts.baseName,      &texts.fileName,  &texts.directory, &texts.wideFileName,
                                          &texts.wideDirectory, &texts.groupName, &texts.userName};
        return slots[i];
    }
    void Bind() {
        for (size_t i = 0; i < kTexts; ++i) *Slot(i) = {bytes[i].data(), static_cast<uint32_t>(bytes[i].size())};
    }
    // After a read, grows each buffer a text did not fit; true when one did not.
    bool GrowForCutTexts() {
        bool grown = false;
        for (size_t i = 0; i < kTexts; ++i) {
            if (Slot(i)->kept == Slot(i)->size) continue;
            bytes[i].resize(Slot(i)->size);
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

// The grammar's fields of the header at `offset` as the tool keeps them.
void FillInfo(const fmt::HeaderFields& f, HeaderBuffers& buffers, int64_t offset, MemberHeaderInfo& info) {
    const fmt::HeaderTexts& t = buffers.texts;
    info = MemberHeaderInfo{};
    info.method.assign(f.method, fmt::kMethodBytes);
    const fmt::JoinedPath path = buffers.Join();
    info.storedName.assign(buffers.path.data(), path.length);
    info.originalSize = f.originalSize;
    info.dataBytes = f.dataSize;
    info.dosDateTime = f.level < 2 ? f.timeField : 0;
    uint32_t unixTime = 0;
    if (fmt::ExactUnixTimeOf(f, &unixTime)) info.unixTime = unixTime;
    info.type = fmt::ListedSystemOf(f);
    info.osId = f.osId;
    info.endsInSeparator = path.endsInSeparator;
    info.level = f.level;
    if (f.hasDataCrc) info.crc = f.dataCrc;
    if (f.hasUnixMode) info.unixMode = f.unixMode;
    info.listed = !fmt::IsDirectoryEntry(path.endsInSeparator, f.dataSize, f.originalSize);
    info.headerOffset = offset;
    info.storedBytes = TextOf(t.directory) + TextOf(t.fileName.present ? t.fileName : t.baseName);
    if (t.wideFileName.present) info.utf16Name = KeptOf(t.wideFileName);
    if (t.wideDirectory.present) info.utf16Directory = KeptOf(t.wideDirectory);
    if (f.hasCodePage) info.codePage = f.codePage;
    if (f.hasDosAttributes) info.dosAttributes = f.dosAttributes;
    if (f.hasOwner) {
        info.uid = f.uid;
        info.gid = f.gid;
    }
    info.userName = TextOf(t.userName);
    info.groupName = TextOf(t.groupName);
    if (f.level < 2) info.headerChecks.Add({"sum", f.checksum, f.computedChecksum});
    if (f.hasHeaderCrc) info.headerChecks.Add({"crc", f.storedHeaderCrc, f.computedHeaderCrc});
}

// Parses the header at `offset` into `info` and answers the offset of the
// header after it; nothing when no header starts there, or it runs past
// the end of the file.
std::optional<int64_t> ParseAt(FileWindow& file, uint64_t size, int64_t offset, MemberHeaderInfo& info,
                               HeaderBuffers& buffers) {
    fmt::HeaderFields f;
    const fmt::FileSource source = SourceOf(file, size);
    const auto at = static_cast<uint64_t>(offset);
    if (fmt::ReadHeaderAt(source, at, &f, &buffers.texts, true) != fmt::HeaderResult::kHeader) return std::nullopt;
    // A text longer than its buffer was cut: read again, with room for it.
    if (buffers.GrowForCutTexts()) fmt::ReadHeaderAt(source, at, &f, &buffers.texts, true);
    if (f.cutShort || fmt::HeaderEnd(f) > size - at) return std::nullopt;
    FillInfo(f, buffers, offset, info);
    // A member whose data runs past what a file offset holds leads past the file's end.
    const uint64_t room = static_cast<uint64_t>(INT64_MAX) - at - f.dataOffset;
    return offset + static_cast<int64_t>(f.dataOffset + std::min(f.dataSize, room));
}

}  // namespace

bool HeaderCutShortAt(int fd, int64_t at, int64_t size) {
    if (at < 0 || at >= size) return false;
    FileWindow file(fd);
    const std::span<const uint8_t> b = file.Read(at, fmt::kLevelBytes);
    const size_t n = b.size();
    // A method id "-xxx-" as far as the file goes.
    const size_t methodEnd = fmt::kMethodAt + fmt::kMethodBytes - 1;
    if (n <= fmt::kMethodAt || b[0] == fmt::kEndMark || b[fmt::kMethodAt] != '-') return false;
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

bool SignatureAt(const std::vector<uint8_t>& head, size_t p) {
    return fmt::HasMemberSignature({head.data() + p, static_cast<uint32_t>(head.size() - p)});
}

// The archive in `head`, at the first whole header that `accept` takes.
template <typename Accept>
std::optional<Location> FirstArchive(const std::vector<uint8_t>& head, Accept accept) {
    const size_t n = head.size();
    // A file that is only the end-of-archive mark is an empty archive.
    if (n == 1 && head[0] == fmt::kEndMark) return Location{LZHF_FILETYPE_PLAIN, 0, 0};
    if (n >= fmt::kLevelBytes && SignatureAt(head, 0)) return Location{LZHF_FILETYPE_PLAIN, 0, 0};

    // Where the filter's own scan would stop: the first signature among the
    // positions it tests.
    std::optional<size_t> filterFinds;
    const size_t filterRead = std::min<size_t>(n, kFilterScanBytes);
    for (size_t p = 0; p + fmt::kLevelBytes <= filterRead; ++p) {
        if (SignatureAt(head, p)) {
            filterFinds = p;
            break;
        }
    }
    const size_t scanEnd = std::min<size_t>(n, kScanLimit);
    for (size_t p = 1; p < scanEnd; ++p) {
        if (!fmt::IsWholeHeader({head.data() + p, static_cast<uint32_t>(n - p)}) || !accept(p)) continue;
        const auto at = static_cast<int64_t>(p);
        // Where the filter would land on this header itself it opens the file
        // as self-extracting; otherwise it gets a stream that starts here.
        if (filterFinds == p) return Location{LZHF_FILETYPE_SELF_EXTRACTING, 0, at};
        return Location{LZHF_FILETYPE_PLAIN, at, at};
    }
    return std::nullopt;
}

// True when whole headers follow one another from `at` to an end mark or
// to the end of the file, as they do in an archive and not in a program
// that happens to hold one header's bytes.
bool ChainRunsToEnd(int fd, int64_t at, int64_t size) {
    FileWindow file(fd);
    const fmt::HeaderRun run =
        fmt::FollowHeaders(SourceOf(file, static_cast<uint64_t>(size)), static_cast<uint64_t>(at), kMostMembers);
    return run.end != fmt::RunEnd::kBroken;
}

}  // namespace

std::optional<Location> LocateArchive(const std::vector<uint8_t>& head) {
    return FirstArchive(head, [](size_t) { return true; });
}

std::optional<Location> LocateArchiveIn(int fd, int64_t size, const std::vector<uint8_t>& head) {
    std::optional<Location> whole =
        FirstArchive(head, [&](size_t p) { return ChainRunsToEnd(fd, static_cast<int64_t>(p), size); });
    // A damaged or cut archive has no such chain; it still opens where its
    // first header is.
    return whole ? whole : LocateArchive(head);
}

std::span<const uint8_t> FileWindow::Read(int64_t offset, size_t count) {
    const bool inside = offset >= at_ && offset - at_ <= static_cast<int64_t>(bytes_.size());
    const size_t from = inside ? static_cast<size_t>(offset - at_) : 0;
    if (!inside || (from + count > bytes_.size() && !reachesEnd_)) {
        // One large read serves the headers that follow this one too.
        at_ = offset;
        ReadInto(fd_, offset, std::max(count, kBytes), bytes_);
        reachesEnd_ = bytes_.size() < std::max(count, kBytes);
        return Read(offset, count);
    }
    return std::span<const uint8_t>(bytes_).subspan(from, std::min(count, bytes_.size() - from));
}

HeaderWalk::HeaderWalk(int fd, int64_t archiveAt)
    : file_(fd), size_(FileSize(fd)), offset_(archiveAt), buffers_(std::make_unique<HeaderBuffers>()) {}

HeaderWalk::~HeaderWalk() = default;

bool HeaderWalk::Next(MemberHeaderInfo& header) {
    if (ended_ || walked_ == kMostMembers) return false;
    std::optional<int64_t> next = ParseAt(file_, size_, offset_, header, *buffers_);
    if (!next || *next <= offset_) {
        ended_ = true;
        return false;
    }
    ++walked_;
    offset_ = *next;
    return true;
}

std::vector<MemberHeaderInfo> WalkMemberHeaders(int fd, int64_t archiveAt) {
    std::vector<MemberHeaderInfo> members;
    HeaderWalk walk(fd, archiveAt);
    for (MemberHeaderInfo header; walk.Next(header);) members.push_back(header);
    return members;
}

}  // namespace lzh
