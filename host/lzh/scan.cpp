// Header checks made by the tool.  The filter accepts a header on its
// signature alone; to pick the real archive out of a program's bytes the
// tool wants more: a header that parses as a whole.
#include "scan.h"

#include "lzhfilter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lzh {

namespace {

constexpr size_t kBaseHeaderBytes = 22;   // up to the name length of levels 0 and 1
constexpr size_t kLevel2FixedBytes = 26;  // up to the first extended header
constexpr uint8_t kExtendedHeaderCrc = 0x00;
constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirectory = 0x02;
constexpr uint8_t kExtendedDosAttributes = 0x40;
constexpr uint8_t kExtendedUtf16Name = 0x44;
constexpr uint8_t kExtendedUtf16Directory = 0x45;
constexpr uint8_t kExtendedCodePage = 0x46;
constexpr uint8_t kExtendedUnixMode = 0x50;
constexpr uint8_t kExtendedUnixIds = 0x51;
constexpr uint8_t kExtendedGroupName = 0x52;
constexpr uint8_t kExtendedUserName = 0x53;
constexpr uint8_t kExtendedUnixTime = 0x54;
// OS-9 archivers store their own permission word where others keep a UNIX mode.
constexpr uint8_t kOsOs9k = 'K';
constexpr size_t kMostMembers = 65536;
// The filter keeps this many bytes of a name.
constexpr size_t kListedNameBytes = 256;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The test by which the filter itself takes bytes for a header.
bool FilterSignatureAt(const uint8_t* p) { return p[2] == '-' && p[3] == 'l' && p[6] == '-' && p[20] <= 2; }

bool PrintableMethod(const uint8_t* p) {
    return std::all_of(p + 2, p + 7, [](uint8_t c) { return c > 0x20 && c < 0x7F; });
}

// Walks a chain of extended headers that starts with the size at
// `sizeField`; each header holds its type, its data and the next size.
// Answers the offset after the last one, or nothing when a header is too
// small or runs past `limit`.
template <typename Visit>
std::optional<size_t> WalkExtended(const uint8_t* bytes, size_t sizeField, size_t limit, Visit visit) {
    size_t at = sizeField + 2;
    uint16_t size = Read16(bytes + sizeField);
    while (size != 0) {
        if (size < 3 || at + size > limit) return std::nullopt;
        visit(bytes[at], bytes + at + 1, size_t{size} - 3u);
        uint16_t next = Read16(bytes + at + size - 2);
        at += size;
        size = next;
    }
    return at;
}

bool Level01HeaderAt(const uint8_t* p, size_t available) {
    size_t headerSize = p[0];
    size_t nameLength = p[21];
    if (2 + headerSize > available || kBaseHeaderBytes + nameLength > 2 + headerSize) return false;
    uint8_t sum = 0;
    for (size_t i = 2; i < 2 + headerSize; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != p[1]) return false;
    if (p[20] == 0) return true;
    size_t limit = std::min(available, 2 + headerSize + size_t{Read32(p + 7)});
    return WalkExtended(p, headerSize, limit, [](uint8_t, const uint8_t*, size_t) {}).has_value();
}

bool Level2HeaderAt(const uint8_t* p, size_t available) {
    size_t length = Read16(p);
    if (length < kLevel2FixedBytes || length > available) return false;
    return WalkExtended(p, 24, length, [](uint8_t, const uint8_t*, size_t) {}).has_value();
}

// Reads up to `count` bytes at `offset`; fewer at the end of the file.
std::vector<uint8_t> ReadAt(int fd, int64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A name field as the filter reads it: up to its first zero byte.
std::string NameText(const uint8_t* p, size_t n) { return Text(p, std::find(p, p + n, 0) - p); }

uint16_t Crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// The CRC-16 of the header's first `length` bytes with its stored CRC,
// at `crcAt`, taken as zeros.
uint16_t HeaderCrc(std::vector<uint8_t> header, size_t length, size_t crcAt) {
    header[crcAt] = 0, header[crcAt + 1] = 0;
    return Crc16(header.data(), length);
}

std::string TypeNamed(uint8_t os) { return os == 'M' ? "MSDOS" : os == 'U' ? "UNIX" : "Unknown"; }

// A directory extended header made the front of a path, as the filter does:
// 0xFF marks a separator, and one is added where the directory lacks it.
std::string DirectoryPrefix(std::string directory) {
    std::replace(directory.begin(), directory.end(), '\xFF', '\\');
    if (!directory.empty() && !EndsInSeparator(directory)) directory += '\\';
    return directory;
}

struct ParsedHeader {
    MemberHeaderInfo info;
    int64_t next;  // offset of the following header
};

// Level 0 and 1 headers differ by what follows the name; the filter tells
// them apart by the header size less the name length.
enum BaseTail : size_t { kNoOs = 20, kCrcOnly = 22, kOsByte = 23, kExtended = 25, kUnixTail = 34 };

std::optional<ParsedHeader> ParseAt(int fd, int64_t offset) {
    constexpr size_t kFirstRead = 4096;
    std::vector<uint8_t> b = ReadAt(fd, offset, kFirstRead);
    if (b.size() < kBaseHeaderBytes - 1 || b[0] == 0 || !FilterSignatureAt(b.data())) return std::nullopt;
    const uint32_t packed = Read32(&b[7]);
    ParsedHeader parsed;
    MemberHeaderInfo& info = parsed.info;
    info.method = Text(&b[2], 5);
    info.originalSize = Read32(&b[11]);
    info.headerOffset = offset;
    std::string name;
    std::string directoryBytes;
    std::optional<size_t> crcAt;  // of an extended header 0x00 in `b`
    auto collect = [&](uint8_t type, const uint8_t* data, size_t size) {
        if (type == kExtendedFileName) name += NameText(data, size), info.storedBytes += NameText(data, size);
        if (type == kExtendedDirectory) {
            name = DirectoryPrefix(NameText(data, size)) + name;
            directoryBytes = NameText(data, size);
        }
        if (type == kExtendedUnixTime && size >= 4) info.unixTime = Read32(data);
        if (type == kExtendedUnixMode && size >= 2) info.unixMode = Read16(data);
        if (type == kExtendedHeaderCrc && size >= 2) crcAt = static_cast<size_t>(data - b.data());
        if (type == kExtendedUtf16Name) info.utf16Name = Text(data, size);
        if (type == kExtendedUtf16Directory) info.utf16Directory = Text(data, size);
        if (type == kExtendedCodePage && size >= 4) info.codePage = Read32(data);
        if (type == kExtendedDosAttributes && size >= 2) info.dosAttributes = Read16(data);
        if (type == kExtendedUnixIds && size >= 4) info.gid = Read16(data), info.uid = Read16(data + 2);
        if (type == kExtendedGroupName) info.groupName = NameText(data, size);
        if (type == kExtendedUserName) info.userName = NameText(data, size);
    };
    auto checkCrc = [&](size_t headerEnd, size_t statedEnd) {
        if (!crcAt) return;
        const uint16_t stored = Read16(&b[*crcAt]);
        uint16_t computed = HeaderCrc(b, headerEnd, *crcAt);
        // Writers disagree on whether a stated length short of the chain counts.
        if (computed != stored && statedEnd != headerEnd && statedEnd > *crcAt + 1 && statedEnd <= b.size())
            if (HeaderCrc(b, statedEnd, *crcAt) == stored) computed = stored;
        info.headerChecks.push_back({"crc", stored, computed});
    };
    info.level = b[20];
    uint8_t os = 0;
    if (b[20] == 2) {
        size_t length = Read16(b.data());
        if (length > b.size()) b = ReadAt(fd, offset, length);
        if (length < kLevel2FixedBytes || length > b.size()) return std::nullopt;
        info.unixTime = Read32(&b[15]);
        info.crc = Read16(&b[21]);
        os = b[23];
        info.type = TypeNamed(os);
        std::optional<size_t> chainEnd = WalkExtended(b.data(), 24, length, collect);
        if (!chainEnd) return std::nullopt;
        // Some archivers state a length short of their chain; the data follows the longer.
        info.headerBytes = std::max(length, *chainEnd);
        checkCrc(info.headerBytes, length);
        info.dataBytes = packed;
        parsed.next = offset + static_cast<int64_t>(info.headerBytes) + packed;
    } else {
        const size_t headerSize = b[0];
        const size_t nameLength = b[21];
        if (2 + headerSize > b.size() || kBaseHeaderBytes + nameLength > 2 + headerSize) return std::nullopt;
        name = NameText(&b[22], nameLength);
        info.storedBytes = name;
        info.dosDateTime = Read32(&b[15]);
        info.dosAttributes = b[19];
        uint8_t sum = 0;
        for (size_t i = 2; i < 2 + headerSize; ++i) sum = static_cast<uint8_t>(sum + b[i]);
        info.headerChecks.push_back({"sum", b[1], sum});
        const size_t tail = headerSize - nameLength;
        const uint8_t* after = &b[22 + nameLength];
        size_t dataAt = 2 + headerSize;
        const size_t end = 2 + headerSize + packed;
        if (tail != kNoOs) info.crc = Read16(after);
        if (tail == kNoOs || tail == kCrcOnly) {
            info.type = TypeNamed(0);
        } else if (tail == kOsByte || tail == kExtended) {
            os = after[2];
            info.type = TypeNamed(os);
        } else if (tail == kUnixTail) {
            os = 'U';
            info.type = TypeNamed(os);
            info.unixTime = Read32(after + 4);
            info.unixMode = Read16(after + 8);
            info.uid = Read16(after + 10);
            info.gid = Read16(after + 12);
        } else {
            return std::nullopt;  // a layout the filter turns away
        }
        if (tail == kExtended) {
            // The chain lies inside the packed size: read as much of it as
            // the headers turn out to need, not the member's data.
            const size_t most = std::min<size_t>(end, 1 << 20);
            for (size_t want = std::min(most, b.size());; want = std::min(most, want * 4)) {
                if (want > b.size()) b = ReadAt(fd, offset, want);
                auto ignore = [](uint8_t, const uint8_t*, size_t) {};
                if (WalkExtended(b.data(), headerSize, std::min(end, b.size()), ignore) || want == most ||
                    b.size() < want)
                    break;
            }
            std::optional<size_t> chainEnd = WalkExtended(b.data(), headerSize, std::min(end, b.size()), collect);
            if (!chainEnd) return std::nullopt;
            dataAt = *chainEnd;
            checkCrc(dataAt, dataAt);
        }
        info.headerBytes = dataAt;
        // Level 1 counts its extended headers in the packed size.
        info.dataBytes = end - dataAt;
        parsed.next = offset + static_cast<int64_t>(end);
    }
    if (os == kOsOs9k) info.unixMode.reset();
    info.os = os;
    info.storedBytes = directoryBytes + info.storedBytes;
    std::replace(name.begin(), name.end(), '/', '\\');
    info.listed = !EndsInSeparator(name.substr(0, kListedNameBytes));
    info.storedName = std::move(name);
    return parsed;
}

}  // namespace

bool WholeHeaderAt(const uint8_t* bytes, size_t available) {
    if (available < kBaseHeaderBytes || !FilterSignatureAt(bytes) || !PrintableMethod(bytes)) return false;
    return bytes[20] == 2 ? Level2HeaderAt(bytes, available) : Level01HeaderAt(bytes, available);
}

std::optional<Location> LocateArchive(const std::vector<uint8_t>& head) {
    const size_t n = head.size();
    // A file that is only the end-of-archive mark is an empty archive.
    if (n == 1 && head[0] == 0) return Location{LZHF_FILETYPE_PLAIN, 0, 0};
    if (n > 20 && FilterSignatureAt(head.data())) return Location{LZHF_FILETYPE_PLAIN, 0, 0};

    // Where the filter's own scan would stop: the first signature among the
    // positions it tests.
    std::optional<size_t> filterFinds;
    const size_t filterRead = std::min<size_t>(n, kFilterScanBytes);
    for (size_t p = 0; filterRead >= 21 && p < filterRead - 20; ++p) {
        if (FilterSignatureAt(&head[p])) {
            filterFinds = p;
            break;
        }
    }
    const size_t scanEnd = std::min<size_t>(n, kScanLimit);
    for (size_t p = 1; p < scanEnd; ++p) {
        if (!WholeHeaderAt(&head[p], n - p)) continue;
        const auto at = static_cast<int64_t>(p);
        // Where the filter would land on this header itself it opens the file
        // as self-extracting; otherwise it gets a stream that starts here.
        if (filterFinds == p) return Location{LZHF_FILETYPE_SELF_EXTRACTING, 0, at};
        return Location{LZHF_FILETYPE_PLAIN, at, at};
    }
    return std::nullopt;
}

std::vector<MemberHeaderInfo> WalkMemberHeaders(int fd, int64_t archiveAt) {
    std::vector<MemberHeaderInfo> members;
    int64_t offset = archiveAt;
    for (size_t walked = 0; walked < kMostMembers; ++walked) {
        std::optional<ParsedHeader> parsed = ParseAt(fd, offset);
        if (!parsed || parsed->next <= offset) break;
        members.push_back(std::move(parsed->info));
        offset = parsed->next;
    }
    return members;
}

bool EndsInSeparator(const std::string& name) {
    // Bytes 0x20..0x7F stand alone; any other byte but the last leads a pair.
    bool loneSeparator = false;
    for (size_t i = 0; i < name.size();) {
        const auto byte = static_cast<uint8_t>(name[i]);
        const bool single = (byte >= 0x20 && byte <= 0x7F) || i + 1 == name.size();
        loneSeparator = single && byte == 0x5C;
        i += single ? 1 : 2;
    }
    return loneSeparator;
}

}  // namespace lzh
