// Header checks made by the tool.  The filter accepts a header on its
// signature alone; to pick the real archive out of a program's bytes the
// tool wants more: a header that parses as a whole.
#include "scan.h"

#include "lzhfilter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace lzh {

namespace {

constexpr size_t kBaseHeaderBytes = 22;   // up to the name length of levels 0 and 1
constexpr size_t kLevel2FixedBytes = 26;  // up to the first extended header
constexpr size_t kLevel3FixedBytes = 32;
constexpr size_t kLevel3LargestHeader = 65536;
// The most of a level-1 header's extended chain that is read.
constexpr size_t kChainRead = size_t{1} << 20;
constexpr uint16_t kLevel3WordSize = 4;
constexpr uint8_t kExtendedHeaderCrc = 0x00;
constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirectory = 0x02;
constexpr uint8_t kExtendedDosAttributes = 0x40;
constexpr uint8_t kExtendedSizes = 0x42;
constexpr uint8_t kExtendedCodePage = 0x46;
constexpr uint8_t kExtendedWideFileName = 0x44;
constexpr uint8_t kExtendedWideDirectory = 0x45;
constexpr uint8_t kExtendedUnixMode = 0x50;
constexpr uint8_t kExtendedUnixIds = 0x51;
constexpr uint8_t kExtendedGroupName = 0x52;
constexpr uint8_t kExtendedUserName = 0x53;
constexpr uint8_t kExtendedUnixTime = 0x54;
// OS-9 archivers store their own permission word where others keep a UNIX mode.
constexpr uint8_t kOsOs9k = 'K';
constexpr size_t kMostMembers = 65536;
// Data sizes beyond any file, which would overflow a file offset.
constexpr uint64_t kLargestData = uint64_t{1} << 48;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Read64(const uint8_t* p) { return uint64_t{Read32(p)} | uint64_t{Read32(p + 4)} << 32; }

bool PmarcMethod(const uint8_t* p) { return p[3] == 'p' && p[4] == 'm'; }

// The test by which the filter itself takes bytes for a header: "-l??-" at
// levels 0 to 2, or 3 with the level-3 word; PMarc's "-pm?-" at level 0
// ("-pms-" is a self-extractor's stub).
bool FilterSignatureAt(const uint8_t* p) {
    if (p[2] != '-' || p[6] != '-') return false;
    if (p[3] == 'l') return p[20] <= 2 || (p[20] == 3 && Read16(p) == kLevel3WordSize);
    return PmarcMethod(p) && p[5] != 's' && p[20] == 0;
}

bool PrintableMethod(const uint8_t* p) {
    return std::all_of(p + 2, p + 7, [](uint8_t c) { return c > 0x20 && c < 0x7F; });
}

// Walks a chain of extended headers whose first size, `width` bytes wide,
// is at `sizeField`; each header holds its type, its data and the next
// size.  Answers the offset after the last one, or nothing when a header is
// too small or runs past `limit`; then `overrunEnd`, when given, holds where
// the one that runs past would end.
template <typename Visit>
std::optional<size_t> WalkExtended(const uint8_t* bytes, size_t sizeField, size_t width, size_t limit, Visit visit,
                                   size_t* overrunEnd = nullptr) {
    auto sizeAt = [&](size_t at) -> size_t { return width == 4 ? Read32(bytes + at) : Read16(bytes + at); };
    size_t at = sizeField + width;
    size_t size = sizeAt(sizeField);
    while (size != 0) {
        if (size < 1 + width) return std::nullopt;
        if (size > limit || at > limit - size) {
            if (overrunEnd != nullptr) *overrunEnd = at + size;
            return std::nullopt;
        }
        visit(bytes[at], bytes + at + 1, size - 1 - width);
        size_t next = sizeAt(at + size - width);
        at += size;
        size = next;
    }
    return at;
}

void IgnoreHeader(uint8_t, const uint8_t*, size_t) {}

bool Level01HeaderAt(const uint8_t* p, size_t available) {
    size_t headerSize = p[0];
    size_t nameLength = p[21];
    if (2 + headerSize > available || kBaseHeaderBytes + nameLength > 2 + headerSize) return false;
    uint8_t sum = 0;
    for (size_t i = 2; i < 2 + headerSize; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != p[1]) return false;
    if (p[20] == 0) return true;
    size_t limit = std::min(available, 2 + headerSize + size_t{Read32(p + 7)});
    return WalkExtended(p, headerSize, 2, limit, IgnoreHeader).has_value();
}

bool Level2HeaderAt(const uint8_t* p, size_t available) {
    size_t length = Read16(p);
    if (length < kLevel2FixedBytes || length > available) return false;
    return WalkExtended(p, 24, 2, available, IgnoreHeader).has_value();
}

bool Level3HeaderAt(const uint8_t* p, size_t available) {
    if (available < kLevel3FixedBytes) return false;  // its size is at bytes 24 to 27
    size_t total = Read32(p + 24);
    if (total < kLevel3FixedBytes || total > kLevel3LargestHeader || total > available) return false;
    return WalkExtended(p, 28, 4, total, IgnoreHeader).has_value();
}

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

// Length of a name field as the filter reads it: up to its first zero byte.
size_t NameLength(const uint8_t* p, size_t n) { return static_cast<size_t>(std::find(p, p + n, 0) - p); }

void AssignText(std::string& text, const uint8_t* p, size_t n) { text.assign(reinterpret_cast<const char*>(p), n); }

// CRC-16 (reflected 0xA001, as LZH headers store it) eight bytes a step:
// kCrcTables[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint16_t, 256>, 8> kCrcTables = [] {
    std::array<std::array<uint16_t, 256>, 8> tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        tables[0][byte] = crc;
    }
    for (size_t k = 1; k < tables.size(); ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t before = tables[k - 1][byte];
            tables[k][byte] = static_cast<uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
        }
    return tables;
}();

uint16_t Crc16(const uint8_t* bytes, size_t count, uint16_t crc = 0) {
    const auto& t = kCrcTables;
    for (; count >= 8; bytes += 8, count -= 8) {
        const unsigned first = (crc ^ bytes[0]) & 0xFF, second = ((crc >> 8) ^ bytes[1]) & 0xFF;
        crc = static_cast<uint16_t>(t[7][first] ^ t[6][second] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^
                                    t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
    }
    for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

// The CRC-16 of the header's first `length` bytes with its stored CRC,
// at `crcAt`, taken as zeros.
uint16_t HeaderCrc(std::span<const uint8_t> header, size_t length, size_t crcAt) {
    constexpr uint8_t kZeros[2] = {0, 0};
    const size_t before = std::min(crcAt, length), zeros = std::min<size_t>(2, length - before);
    const uint16_t crc = Crc16(kZeros, zeros, Crc16(header.data(), before));
    return Crc16(header.data() + before + zeros, length - before - zeros, crc);
}

const char* TypeNamed(uint8_t os) { return os == 'M' ? "MSDOS" : os == 'U' ? "UNIX" : "Unknown"; }

}  // namespace

// One part of a path as stored, and whether its stored form ends in a
// separator: a directory's 0xFF or a slash outright, a stored 0x5C only
// where it stands alone by the byte-pair rule from the last outright one.
struct PathPart {
    std::string text;  // separators as 0x5C
    bool present = false;
    bool endsInSeparator = false;
};

namespace {

void SetNarrowPart(PathPart& part, const uint8_t* data, size_t size, bool directory) {
    const size_t length = NameLength(data, size);
    auto outright = [directory](uint8_t c) { return c == '/' || (directory && c == 0xFF); };
    part.present = true;
    part.endsInSeparator = false;
    if (length != 0) {
        size_t from = length;
        while (from > 0 && !outright(data[from - 1])) --from;
        part.endsInSeparator =
            from == length ||
            EndsInSeparator(std::string_view(reinterpret_cast<const char*>(data) + from, length - from));
    }
    AssignText(part.text, data, length);
    if (directory) std::replace(part.text.begin(), part.text.end(), '\xFF', '\\');
}

void AppendUtf8(std::string* text, uint32_t c) {
    if (c < 0x80) {
        text->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        text->push_back(static_cast<char>(0xC0 | c >> 6));
        text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        text->push_back(static_cast<char>(0xE0 | c >> 12));
        text->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        text->push_back(static_cast<char>(0xF0 | c >> 18));
        text->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        text->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A UTF-16LE part as UTF-8, up to a zero unit; a directory's 0xFFFF is the
// separator, a surrogate without its partner U+FFFD.
void SetWidePart(PathPart& part, const uint8_t* data, size_t size, bool directory) {
    size_t units = 0;
    while (2 * units + 1 < size && Read16(data + 2 * units) != 0) ++units;
    auto unit = [data](size_t i) -> uint32_t { return Read16(data + 2 * i); };
    part.present = true;
    const uint32_t last = units == 0 ? 0 : unit(units - 1);
    part.endsInSeparator = (directory && last == 0xFFFF) || last == '/' || last == 0x5C;
    part.text.clear();
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = unit(i);
        if (directory && c == 0xFFFF) {
            c = 0x5C;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(++i) - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(&part.text, c);
    }
}

}  // namespace

// The parts of a path a header carries; the last of each kind stands.
// A walk keeps them from header to header, so their buffers are reused.
struct PathParts {
    PathPart baseName, fileName, directory, wideFileName, wideDirectory;

    void Clear() {
        for (PathPart* part : {&baseName, &fileName, &directory, &wideFileName, &wideDirectory}) {
            part->text.clear();
            part->present = part->endsInSeparator = false;
        }
    }

    void Visit(uint8_t type, const uint8_t* data, size_t size) {
        if (type == kExtendedFileName) SetNarrowPart(fileName, data, size, false);
        if (type == kExtendedDirectory) SetNarrowPart(directory, data, size, true);
        if (type == kExtendedWideFileName) SetWidePart(wideFileName, data, size, false);
        if (type == kExtendedWideDirectory) SetWidePart(wideDirectory, data, size, true);
    }

    // Directory, a separator unless it ends in one, then the name: the
    // 8-bit parts first, the UTF-16 ones where no 8-bit one of their kind
    // exists, a file name header before a base-header name.  Writes the
    // path into `path` and answers whether it ends in a separator.
    bool Join(std::string& path) const {
        const PathPart* dir = directory.present ? &directory : wideDirectory.present ? &wideDirectory : nullptr;
        const PathPart* file = fileName.present                                  ? &fileName
                               : !baseName.text.empty() || !wideFileName.present ? &baseName
                                                                                 : &wideFileName;
        const bool hasDirectory = dir != nullptr && !dir->text.empty();
        path.clear();
        if (hasDirectory) {
            path += dir->text;
            if (!dir->endsInSeparator) path += '\\';
        }
        path += file->text;
        return file->text.empty() ? hasDirectory : file->endsInSeparator;
    }
};

namespace {

// Level 0 and 1 headers differ by what follows the name; the filter tells
// them apart by the header size less the name length.
enum BaseTail : size_t { kNoCrc = 20, kCrcOnly = 22, kOsByte = 23, kLevel1Chain = 25 };
constexpr size_t kUnixAreaBytes = 12;
constexpr size_t kOs68kAreaBytes = 16;

// A level-0 extension area: its first byte names the system; UNIX and
// OS-9/68k areas carry a UNIX time at their byte 2.  PMarc keeps a comment.
void ReadLevel0Area(const uint8_t* header, const uint8_t* area, size_t size, MemberHeaderInfo* info) {
    if (PmarcMethod(header)) {
        info->type = TypeNamed(0);
        return;
    }
    const bool unixArea = size == kUnixAreaBytes || (area[0] == 'U' && size > kUnixAreaBytes);
    info->osId = area[0];
    info->type = TypeNamed(unixArea ? 'U' : area[0]);
    if (unixArea || (area[0] == 'K' && size >= kOs68kAreaBytes)) info->unixTime = Read32(area + 2);
    if (unixArea) {
        info->unixMode = Read16(area + size - 6);
        info->uid = Read16(area + size - 4);
        info->gid = Read16(area + size - 2);
    }
}

// A stored name field: where it starts in the header, and its length.
struct Field {
    size_t at = 0, length = 0;
    bool present = false;
};

// Parses the header at `offset` into `info` (whose buffers it reuses) and
// answers the offset of the header after it; nothing when no sound header
// starts there.
std::optional<int64_t> ParseAt(FileWindow& file, int64_t offset, MemberHeaderInfo& info, PathParts& parts) {
    // Enough for nearly every header; longer ones are read again whole.
    constexpr size_t kFirstRead = 1024;
    std::span<const uint8_t> b = file.Read(offset, kFirstRead);
    if (b.size() < kBaseHeaderBytes - 1 || !FilterSignatureAt(b.data())) return std::nullopt;
    // A zero byte 0 ends the archive unless it is the low byte of a level-2 length.
    if (b[0] == 0 && (b[1] == 0 || b[20] != 2)) return std::nullopt;
    const uint8_t level = b[20];
    uint64_t packed = Read32(&b[7]);
    info = MemberHeaderInfo{};  // its strings keep their buffers
    AssignText(info.method, &b[2], 5);
    info.originalSize = Read32(&b[11]);
    parts.Clear();
    bool wideSizes = false;
    info.headerOffset = offset;
    // Offsets into `b`, which stay right when a longer header is read again.
    Field rawDirectory, rawFile, rawBase;
    std::optional<size_t> crcAt;  // of an extended header 0x00
    auto field = [&b](const uint8_t* data, size_t size) {
        return Field{static_cast<size_t>(data - b.data()), NameLength(data, size), true};
    };
    auto collect = [&](uint8_t type, const uint8_t* data, size_t size) {
        parts.Visit(type, data, size);
        if (type == kExtendedFileName) rawFile = field(data, size);
        if (type == kExtendedDirectory) rawDirectory = field(data, size);
        if (type == kExtendedHeaderCrc && size >= 2) crcAt = static_cast<size_t>(data - b.data());
        if (type == kExtendedWideFileName) AssignText(info.utf16Name.emplace(), data, size);
        if (type == kExtendedWideDirectory) AssignText(info.utf16Directory.emplace(), data, size);
        if (type == kExtendedCodePage && size >= 4) info.codePage = Read32(data);
        if (type == kExtendedDosAttributes && size >= 2) info.dosAttributes = Read16(data);
        if (type == kExtendedUnixIds && size >= 4) info.gid = Read16(data), info.uid = Read16(data + 2);
        if (type == kExtendedGroupName) AssignText(info.groupName, data, NameLength(data, size));
        if (type == kExtendedUserName) AssignText(info.userName, data, NameLength(data, size));
        if (type == kExtendedUnixTime && size >= 4) info.unixTime = Read32(data);
        if (type == kExtendedUnixMode && size >= 2) info.unixMode = Read16(data);
        if (type == kExtendedSizes && size >= 16) {
            packed = Read64(data);
            info.originalSize = Read64(data + 8);
            wideSizes = true;
        }
    };
    // Writers disagree on whether a stated length short of the chain counts.
    auto checkCrc = [&](size_t headerEnd, size_t statedEnd) {
        if (!crcAt || headerEnd > b.size()) return;
        const uint16_t stored = Read16(&b[*crcAt]);
        uint16_t computed = HeaderCrc(b, headerEnd, *crcAt);
        if (computed != stored && statedEnd != headerEnd && statedEnd > *crcAt + 1 && statedEnd <= b.size() &&
            HeaderCrc(b, statedEnd, *crcAt) == stored)
            computed = stored;
        info.headerChecks.Add({"crc", stored, computed});
    };
    int64_t next;
    info.level = level;
    if (level >= 2) {
        const size_t length = level == 3 ? Read32(&b[24]) : Read16(b.data());
        if (level == 3 && length > kLevel3LargestHeader) return std::nullopt;
        // A level-2 chain may run a little past the stated length.
        if (length + kFirstRead / 2 > b.size()) b = file.Read(offset, length + kFirstRead);
        if (length < (level == 3 ? kLevel3FixedBytes : kLevel2FixedBytes) || length > b.size()) return std::nullopt;
        info.unixTime = Read32(&b[15]);
        info.crc = Read16(&b[21]);
        info.osId = b[23];
        info.type = TypeNamed(b[23]);
        std::optional<size_t> chainEnd = level == 3 ? WalkExtended(b.data(), 28, 4, length, collect)
                                                    : WalkExtended(b.data(), 24, 2, b.size(), collect);
        if (!chainEnd) return std::nullopt;
        checkCrc(level == 3 ? length : std::max(length, *chainEnd), length);
        // Some level-2 archivers state a length short of their chain; the
        // data follows the longer.  Level 3 data follows its total size.
        info.dataBytes = packed;
        if (packed > kLargestData) return std::nullopt;
        next = offset + static_cast<int64_t>(std::max(length, *chainEnd) + packed);
    } else {
        const size_t headerSize = b[0];
        const size_t nameLength = b[21];
        if (2 + headerSize > b.size() || kBaseHeaderBytes + nameLength > 2 + headerSize) return std::nullopt;
        SetNarrowPart(parts.baseName, &b[22], nameLength, false);
        rawBase = field(&b[22], nameLength);
        info.dosDateTime = Read32(&b[15]);
        info.dosAttributes = b[19];
        uint8_t sum = 0;
        for (size_t i = 2; i < 2 + headerSize; ++i) sum = static_cast<uint8_t>(sum + b[i]);
        info.headerChecks.Add({"sum", b[1], sum});
        const size_t tail = headerSize - nameLength;
        const uint8_t* after = &b[22 + nameLength];
        if (tail != kNoCrc && tail < kCrcOnly) return std::nullopt;  // a layout the filter turns away
        info.type = TypeNamed(0);
        if (tail != kNoCrc) info.crc = Read16(after);
        if (level == 0 && tail >= kOsByte) ReadLevel0Area(b.data(), after + 2, tail - kCrcOnly, &info);
        if (level == 1 && tail > kOsByte && tail < kLevel1Chain) return std::nullopt;
        if (level == 1 && tail >= kOsByte) {
            info.osId = after[2];
            info.type = TypeNamed(after[2]);
        }
        size_t dataAt = 2 + headerSize;
        if (level == 1 && tail >= kLevel1Chain) {
            // The first extended size is the base header's last two bytes.
            // A chain longer than the first read is read again whole; every
            // header it carries replaces what an earlier one said.
            std::optional<size_t> chainEnd = WalkExtended(b.data(), headerSize, 2, b.size(), collect);
            if (!chainEnd && b.size() == kFirstRead) {
                b = file.Read(offset, kChainRead);
                chainEnd = WalkExtended(b.data(), headerSize, 2, b.size(), collect);
            }
            if (!chainEnd) return std::nullopt;
            dataAt = *chainEnd;
            checkCrc(dataAt, dataAt);
        }
        // Level 1 counts its extended headers in the packed size, unless
        // 64-bit sizes replaced it.
        const uint64_t chainBytes = dataAt - (2 + headerSize);
        if (!wideSizes && chainBytes > packed) return std::nullopt;
        info.dataBytes = wideSizes ? packed : packed - chainBytes;
        if (info.dataBytes > kLargestData) return std::nullopt;
        next = offset + static_cast<int64_t>(dataAt + info.dataBytes);
    }
    if (info.osId == kOsOs9k) info.unixMode.reset();
    const Field& rawName = rawFile.present ? rawFile : rawBase;
    AssignText(info.storedBytes, &b[rawDirectory.at], rawDirectory.length);
    info.storedBytes.append(reinterpret_cast<const char*>(&b[rawName.at]), rawName.length);
    const bool endsInSeparator = parts.Join(info.storedName);
    std::replace(info.storedName.begin(), info.storedName.end(), '/', '\\');
    info.listed = !(endsInSeparator && info.dataBytes == 0 && info.originalSize == 0);
    info.endsInSeparator = endsInSeparator;
    return next;
}

}  // namespace

bool WholeHeaderAt(const uint8_t* bytes, size_t available) {
    if (available < kBaseHeaderBytes || !FilterSignatureAt(bytes) || !PrintableMethod(bytes)) return false;
    if (bytes[20] == 3) return Level3HeaderAt(bytes, available);
    return bytes[20] == 2 ? Level2HeaderAt(bytes, available) : Level01HeaderAt(bytes, available);
}

namespace {

// A level-1 header counts its extended headers, which follow the base
// header, among the member's bytes: true when that chain, starting with the
// size in the base header's last two bytes, runs on past the file's end.
// A chain that ends, breaks off or outgrows the bytes read is no cut.
bool Level1ChainRunsPastEnd(int fd, int64_t at, size_t headerSize, size_t left) {
    std::vector<uint8_t> b;
    ReadInto(fd, at, std::min(left, kChainRead), b);
    if (headerSize + 2 > b.size()) return false;
    size_t overrunEnd = 0;
    return !WalkExtended(b.data(), headerSize, 2, b.size(), IgnoreHeader, &overrunEnd) && overrunEnd > left;
}

}  // namespace

bool HeaderCutShortAt(int fd, int64_t at, int64_t size) {
    if (at < 0 || at >= size) return false;
    std::vector<uint8_t> b;
    ReadInto(fd, at, kLevel3FixedBytes, b);
    const size_t n = b.size();
    if (n < 3 || b[0] == 0 || b[2] != '-') return false;
    for (size_t i = 3; i < std::min<size_t>(n, 6); ++i)
        if (b[i] <= 0x20 || b[i] >= 0x7F) return false;
    if (n > 6 && b[6] != '-') return false;
    if (n <= 20) return true;
    const auto left = static_cast<size_t>(size - at);
    switch (b[20]) {
        case 0: return size_t{2} + b[0] > left;
        case 1:
            if (size_t{2} + b[0] > left) return true;
            // Byte 21 is the name's length; a file may end right before it.
            return n > 21 && b[0] >= kLevel1Chain + b[21] && Level1ChainRunsPastEnd(fd, at, b[0], left);
        case 2: return Read16(b.data()) > left;
        case 3: return n < kLevel3FixedBytes || Read32(b.data() + 24) > left;
        default: return false;
    }
}

namespace {

// The archive in `head`, at the first whole header that `accept` takes.
template <typename Accept>
std::optional<Location> FirstArchive(const std::vector<uint8_t>& head, Accept accept) {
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
        if (!WholeHeaderAt(&head[p], n - p) || !accept(p)) continue;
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
    int64_t offset = at;
    FileWindow file(fd);
    MemberHeaderInfo header;
    PathParts parts;
    for (size_t walked = 0; walked < kMostMembers; ++walked) {
        if (offset == size) return true;
        // Most headers fit the first read; a longer one gets a second.
        std::span<const uint8_t> b = file.Read(offset, 1024);
        if (b.empty()) return false;
        if (b[0] == 0 && (b.size() < 21 || b[1] == 0 || b[20] != 2)) return true;
        if (!WholeHeaderAt(b.data(), b.size()) && b.size() == 1024) b = file.Read(offset, 1 << 16);
        if (!WholeHeaderAt(b.data(), b.size())) return false;
        std::optional<int64_t> next = ParseAt(file, offset, header, parts);
        if (!next || *next <= offset || *next > size) return false;
        offset = *next;
    }
    return true;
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
    : file_(fd), offset_(archiveAt), parts_(std::make_unique<PathParts>()) {}

HeaderWalk::~HeaderWalk() = default;

bool HeaderWalk::Next(MemberHeaderInfo& header) {
    if (ended_ || walked_ == kMostMembers) return false;
    std::optional<int64_t> next = ParseAt(file_, offset_, header, *parts_);
    if (!next || *next <= offset_ || *next < 0) {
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

bool EndsInSeparator(std::string_view name) {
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
