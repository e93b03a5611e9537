// Member headers of levels 0 to 3.  The fixed part is read into readBuffer;
// the extended headers that follow it are read one by one from the stream
// into a walk buffer of their own, since a level-2 or level-3 header may be
// far longer than readBuffer.  Every position is counted from the header's
// first byte, so the parse can leave the stream at the member's data with
// relative seeks alone.
//
// A path is put together only when the walk is done: the last file name and
// the last directory of the chain stand, and whether the path ends in a
// separator is decided on the whole stored path, before it is cut to fit
// the name field.
#include "header.h"

#include <cstring>

#include "../interface/heap.h"
#include "../interface/host_services.h"

namespace lzhf {

namespace {

constexpr uint32_t kLevelByte = 20;         // the header level, at the same place in every level
constexpr uint32_t kLevel2FixedBytes = 26;  // bytes 0..25; the first extended header follows
constexpr uint32_t kLevel3FixedBytes = 32;  // bytes 0..31
constexpr uint32_t kLevel3LargestHeader = 65536;
constexpr uint16_t kLevel3WordSize = 4;    // bytes 0..1 of a level-3 header
constexpr int32_t kNoCrcDelta = 20;        // headerSize - nameLength without the data CRC
constexpr int32_t kCrcDelta = 22;          // ... with the CRC and nothing after it
constexpr int32_t kOsByteDelta = 23;       // ... with the CRC and the OS byte
constexpr int32_t kLevel1ChainDelta = 25;  // ... and the first extended size
constexpr uint32_t kUnixAreaBytes = 12;    // 'U', minor version, time, mode, uid, gid
constexpr uint32_t kOs68kAreaBytes = 16;   // 'K', minor version, two times, permissions, uid, gid
constexpr uint32_t kNameCapacity = 256;    // characters of MemberHeader::name
// readBuffer holds the fixed part, at most a level-0/1 base header of
// 2 + 255 bytes, and from kWalkBufferAt on the extended header being read.
constexpr uint32_t kFixedPartBytes = 2 + 255;
constexpr uint32_t kWalkBufferAt = 512;
constexpr uint32_t kWalkBufferBytes = kHeaderBufferBytes - kWalkBufferAt;
static_assert(kFixedPartBytes <= kWalkBufferAt && kWalkBufferAt < kHeaderBufferBytes);
constexpr uint8_t kSeparator = 0x5C;
constexpr uint8_t kStoredSeparator = 0xFF;   // between directories in extended headers
constexpr uint16_t kWideSeparator = 0xFFFF;  // the same in UTF-16 directories

constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirectory = 0x02;
constexpr uint8_t kExtendedSizes = 0x42;
constexpr uint8_t kExtendedWideFileName = 0x44;
constexpr uint8_t kExtendedWideDirectory = 0x45;
constexpr uint8_t kExtendedUnixMode = 0x50;
constexpr uint8_t kExtendedUnixOwner = 0x51;
constexpr uint8_t kExtendedUnixTime = 0x54;

uint8_t Read8(const uint8_t* bytes, uint32_t at) { return bytes[at]; }

uint16_t Read16(const uint8_t* bytes, uint32_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

uint32_t Read32(const uint8_t* bytes, uint32_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

uint64_t Read64(const uint8_t* bytes, uint32_t at) {
    return uint64_t{Read32(bytes, at)} | uint64_t{Read32(bytes, at + 4)} << 32;
}

// PMarc writes level-0 headers whose method is "-pm?-".
bool IsPmarcMethod(const uint8_t* bytes) { return bytes[3] == 'p' && bytes[4] == 'm'; }

void SetOsName(MemberHeader* header, uint8_t osByte) {
    header->osId = osByte;
    const char* name = osByte == 'M' ? "MSDOS" : osByte == 'U' ? "UNIX" : "Unknown";
    std::memcpy(header->osName, name, std::strlen(name) + 1);
}

// Reads up to count bytes, asking again after a short read (some hosts
// deliver one byte per call) until `needed` have come or a read delivers
// nothing.  Bytes past `needed` are read ahead only as far as the first
// read reaches: asking again for them could only run on past the end of
// the stream.
uint32_t ReadHeaderBytes(FilterInstance* in, uint8_t* buffer, uint32_t count, uint32_t needed) {
    // Once the stream has ended inside the header, no read can bring more.
    if (in->headerCutShort != 0) return 0;
    uint32_t countRead = ReadStream(in, buffer, count);
    if (countRead != 0 && countRead < needed) countRead += ReadStreamFully(in, buffer + countRead, needed - countRead);
    if (countRead < needed) in->headerCutShort = 1;
    in->headerBytesRead += countRead;
    return countRead;
}
uint32_t ReadHeaderBytes(FilterInstance* in, uint8_t* buffer, uint32_t count) {
    return ReadHeaderBytes(in, buffer, count, count);
}

// Moves the stream from where the parse stands to `offset` from the header start.
void SeekWithinHeader(FilterInstance* in, uint32_t offset) {
    if (offset != in->headerBytesRead)
        SeekStream(in->hostStream, 1, static_cast<int32_t>(offset - in->headerBytesRead));
    in->headerBytesRead = offset;
}

// Length of text up to its first zero, at most `limit`.
uint32_t TextLength(const uint8_t* text, uint32_t limit) {
    const void* zero = std::memchr(text, 0, limit);
    return zero == nullptr ? limit : static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - text);
}

// One part of a path: a file name or a directory, cut to the name field's
// capacity, with what its whole stored form ends in.
struct PathPart {
    char text[kNameCapacity];  // the first `length` bytes are the part's
    uint32_t length = 0;
    bool present = false;
    bool endsInSeparator = false;
};

// The parts a header may carry; where one kind comes twice the last stands.
struct PathParts {
    PathPart baseName;       // the name field of a level-0 or level-1 base header
    PathPart fileName;       // extended header 0x01
    PathPart directory;      // extended header 0x02
    PathPart wideFileName;   // extended header 0x44, as UTF-8
    PathPart wideDirectory;  // extended header 0x45, as UTF-8
};

// Whether stored name bytes end in a separator.  A directory's 0xFF, and a
// slash anywhere, is a separator outright; a stored 0x5C is one only when
// it stands alone by the byte-pair rule, read from the last outright
// separator on, so that in 0x83 0x5C it is the second byte of a character.
bool StoredEndsInSeparator(const uint8_t* bytes, uint32_t length, bool directory) {
    auto outright = [directory](uint8_t b) { return b == '/' || (directory && b == kStoredSeparator); };
    if (length == 0) return false;
    if (outright(bytes[length - 1])) return true;
    uint32_t from = length;
    while (from > 0 && !outright(bytes[from - 1])) --from;
    return EndsInSeparator(reinterpret_cast<const char*>(bytes + from), length - from);
}

// An 8-bit name or directory, up to its first zero byte; a directory's 0xFF
// becomes the separator.
void SetNarrowPart(PathPart* part, const uint8_t* data, uint32_t dataBytes, bool directory) {
    uint32_t length = TextLength(data, dataBytes);
    part->present = true;
    part->endsInSeparator = StoredEndsInSeparator(data, length, directory);
    part->length = length < kNameCapacity ? length : kNameCapacity;
    std::memcpy(part->text, data, part->length);
    if (!directory) return;
    for (uint32_t i = 0; i < part->length; ++i)
        if (uint8_t(part->text[i]) == kStoredSeparator) part->text[i] = char(kSeparator);
}

// Appends the UTF-8 form of code point c when all of it fits.
bool AppendUtf8(PathPart* part, uint32_t c) {
    uint8_t bytes[4];
    uint32_t count;
    if (c < 0x80) {
        bytes[0] = static_cast<uint8_t>(c);
        count = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<uint8_t>(0xE0 | c >> 12);
        bytes[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<uint8_t>(0xF0 | c >> 18);
        bytes[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 4;
    }
    if (part->length + count > kNameCapacity) return false;
    std::memcpy(part->text + part->length, bytes, count);
    part->length += count;
    return true;
}

// A UTF-16LE name or directory, up to a zero unit, as UTF-8; a directory's
// 0xFFFF becomes the separator, and a surrogate without its partner becomes
// U+FFFD.  The text is cut before the first character that does not fit.
void SetWidePart(PathPart* part, const uint8_t* data, uint32_t dataBytes, bool directory) {
    uint32_t units = dataBytes / 2;
    uint32_t count = 0;
    while (count < units && Read16(data, 2 * count) != 0) ++count;
    part->present = true;
    part->length = 0;
    uint16_t last = count > 0 ? Read16(data, 2 * (count - 1)) : 0;
    part->endsInSeparator = (directory && last == kWideSeparator) || last == '/' || last == kSeparator;

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t unit = Read16(data, 2 * i);
        uint32_t c = unit;
        if (directory && unit == kWideSeparator) {
            c = kSeparator;
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && Read16(data, 2 * (i + 1)) >= 0xDC00 &&
                   Read16(data, 2 * (i + 1)) <= 0xDFFF) {
            c = 0x10000 + ((unit - 0xD800) << 10) + (Read16(data, 2 * (i + 1)) - 0xDC00u);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (!AppendUtf8(part, c)) break;
    }
}

void AppendToName(MemberHeader* header, uint32_t* length, const char* text, uint32_t count) {
    if (count > kNameCapacity - *length) count = kNameCapacity - *length;
    std::memcpy(header->name + *length, text, count);
    *length += count;
}

// name = directory, a separator unless the directory ends in one, file
// name; cut at 256.  The 8-bit parts are preferred; the UTF-16 ones stand in
// where no 8-bit part of their kind exists.  A base-header name gives way
// to a file name extended header.
void BuildPath(MemberHeader* header, const PathParts& parts) {
    const PathPart* directory = parts.directory.present       ? &parts.directory
                                : parts.wideDirectory.present ? &parts.wideDirectory
                                                              : nullptr;
    const PathPart* file = parts.fileName.present                                     ? &parts.fileName
                           : parts.baseName.length > 0 || !parts.wideFileName.present ? &parts.baseName
                                                                                      : &parts.wideFileName;
    bool hasDirectory = directory != nullptr && directory->length > 0;
    uint32_t length = 0;
    if (hasDirectory) {
        AppendToName(header, &length, directory->text, directory->length);
        const char separator = char(kSeparator);
        if (!directory->endsInSeparator) AppendToName(header, &length, &separator, 1);
    }
    AppendToName(header, &length, file->text, file->length);
    header->name[length] = 0;
    header->pathEndsInSeparator = file->length > 0 ? file->endsInSeparator : hasDirectory;
}

// Acts on one extended header of `size` bytes held in `bytes`, whose data
// runs from byte 1 to the next-size field of `sizeBytes` bytes at its end.
void ApplyExtendedHeader(MemberHeader* header, PathParts* parts, const uint8_t* bytes, uint32_t size,
                         uint32_t sizeBytes) {
    const uint8_t* data = bytes + 1;
    uint32_t dataBytes = size - 1 - sizeBytes;
    switch (bytes[0]) {
        case kExtendedFileName: SetNarrowPart(&parts->fileName, data, dataBytes, false); break;
        case kExtendedDirectory: SetNarrowPart(&parts->directory, data, dataBytes, true); break;
        case kExtendedWideFileName: SetWidePart(&parts->wideFileName, data, dataBytes, false); break;
        case kExtendedWideDirectory: SetWidePart(&parts->wideDirectory, data, dataBytes, true); break;
        case kExtendedSizes:
            if (dataBytes >= 16) {
                header->packedSize = Read64(data, 0);
                header->unpackedSize = Read64(data, 8);
                header->hasWideSizes = 1;
            }
            break;
        case kExtendedUnixMode:
            if (dataBytes >= 2) header->unixMode = Read16(data, 0);
            break;
        case kExtendedUnixOwner:
            if (dataBytes >= 4) {
                header->unixGid = Read16(data, 0);
                header->unixUid = Read16(data, 2);
            }
            break;
        case kExtendedUnixTime:
            if (dataBytes >= 4) header->unixTime = Read32(data, 0);
            break;
        default: break;
    }
}

void ReplaceSlashes(char* name) {
    for (; *name != 0; ++name)
        if (*name == '/') *name = char(kSeparator);
}

// The extension area of a level-0 header: the bytes between the data CRC
// and the header's end, named by its first byte.  UNIX and OS-9/68k areas
// carry a UNIX time, and their last six bytes are the permissions and
// owner; any other area is passed over.  PMarc keeps a comment there.
void ParseLevel0Area(MemberHeader* header, const uint8_t* bytes, const uint8_t* area, uint32_t areaBytes) {
    if (IsPmarcMethod(bytes)) {
        SetOsName(header, 0);
        return;
    }
    const uint8_t kind = area[0];
    const bool unixArea = areaBytes == kUnixAreaBytes || (kind == 'U' && areaBytes > kUnixAreaBytes);
    SetOsName(header, unixArea ? uint8_t{'U'} : kind);
    header->osId = kind;
    const bool os68k = kind == 'K' && areaBytes >= kOs68kAreaBytes;
    if (!unixArea && !os68k) return;
    header->unixMinorVersion = area[1];
    header->unixTime = Read32(area, 2);
    const uint8_t* owner = area + areaBytes - 6;
    // The OS-9/68k permission word is not a UNIX mode.
    if (unixArea) header->unixMode = Read16(owner, 0);
    header->unixUid = Read16(owner, 2);
    header->unixGid = Read16(owner, 4);
}

// Fields of a level-0 or level-1 base header after the name; answers 1 for
// a layout no archiver writes.  d = headerSize - nameLength.
uint16_t ParseBaseTail(MemberHeader* header, PathParts* parts, const uint8_t* bytes) {
    const uint32_t n = header->nameLength;
    const int32_t delta = int32_t{header->headerSize} - int32_t(n);
    if (delta != kNoCrcDelta && delta < kCrcDelta) return 1;
    SetNarrowPart(&parts->baseName, bytes + 22, n, false);
    if (delta == kNoCrcDelta) {
        SetOsName(header, 0);
        return 0;
    }
    header->dataCrc = Read16(bytes, 22 + n);
    header->hasDataCrc = 1;
    SetOsName(header, delta >= kOsByteDelta ? Read8(bytes, 24 + n) : 0);
    if (header->level == 0) {
        if (delta >= kOsByteDelta) ParseLevel0Area(header, bytes, bytes + 24 + n, uint32_t(delta - kCrcDelta));
        return 0;
    }
    // Level 1: any bytes between the OS byte and the first extended size,
    // the base header's last two bytes, are filler.
    if (delta > kOsByteDelta && delta < kLevel1ChainDelta) return 1;
    if (delta >= kLevel1ChainDelta) header->extendedSize = Read16(bytes, header->headerSize);
    return 0;
}

void SetTimeFromUnix(MemberHeader* header, uint32_t unixTime) {
    uint32_t dosDateTime = 0;
    UnixTimeToDos(unixTime, &dosDateTime);
    header->dosTime = static_cast<uint16_t>(dosDateTime);
    header->dosDate = static_cast<uint16_t>(dosDateTime >> 16);
}

HeaderParse RejectHeader(FilterInstance* in) {
    in->errorFlag = 1;
    return HeaderParse::kNotAHeader;
}

// Acts on one extended header of a chain whose size fields are `w` bytes
// wide and answers the size of the next.
uint32_t ApplyChainHeader(MemberHeader* header, PathParts* parts, const uint8_t* bytes, uint32_t size, uint32_t w) {
    ApplyExtendedHeader(header, parts, bytes, size, w);
    const uint32_t next = w == 4 ? Read32(bytes, size - 4) : Read16(bytes, size - 2);
    if (w == 2) header->extendedSize = static_cast<uint16_t>(header->extendedSize + next);
    return next;
}

// The shape of an extended-header chain: where it starts, the width of its
// size fields, and for level 3 the header end no header may run past.
struct ChainLayout {
    uint32_t start;
    uint32_t firstSize;
    uint32_t sizeBytes;
    uint32_t limit;  // 0: no limit but the stream's end
};

// Walks the chain, leaving in->extendedChainEnd at its end; answers 1 when
// memory runs out or a header of a bounded chain does not fit it.  Each
// extended header is read into readBuffer past the fixed part; only one
// too long for that room is read into memory of its own.
uint16_t WalkExtendedHeaders(FilterInstance* in, MemberHeader* header, PathParts* parts, const ChainLayout& chain) {
    // What the reads of the fixed part brought along: an extended header
    // wholly among those bytes is taken from there, without a read.
    const uint32_t readAlong = in->headerBytesRead;
    uint32_t chainEnd = chain.start;
    const uint32_t w = chain.sizeBytes;

    uint8_t* const inPlace = in->readBuffer + kWalkBufferAt;
    uint8_t* heap = nullptr;
    uint32_t size = chain.firstSize;
    uint32_t heapCapacity = 0;
    while (size != 0) {
        if (chain.limit != 0 && (size < 1 + w || size > chain.limit - chainEnd)) {
            HeapFree(heap);
            return 1;
        }
        // Too short for a type byte and the next size: the chain ends here.
        if (size < 1 + w) {
            chainEnd += size;
            break;
        }
        if (chainEnd <= readAlong && size <= readAlong - chainEnd) {
            const uint8_t* inFixedPart = in->readBuffer + chainEnd;
            chainEnd += size;
            size = ApplyChainHeader(header, parts, inFixedPart, size, w);
            continue;
        }
        SeekWithinHeader(in, chainEnd);
        uint8_t* buffer = inPlace;
        if (size + 2 > kWalkBufferBytes) {
            if (size > heapCapacity) {
                auto* grown = static_cast<uint8_t*>(HeapReallocate(heap, size + 2));
                if (grown == nullptr) {
                    HeapFree(heap);
                    return 1;
                }
                heap = grown;
                heapCapacity = size;
            }
            buffer = heap;
        }
        // Bytes the stream does not deliver stay zero: a cut-off chain reads
        // as an unknown type whose next size is 0.
        const uint32_t delivered = ReadHeaderBytes(in, buffer, size);
        std::memset(buffer + delivered, 0, size + 2 - delivered);
        chainEnd += size;
        size = ApplyChainHeader(header, parts, buffer, size, w);
    }
    HeapFree(heap);
    in->extendedChainEnd = chainEnd;
    return 0;
}

// Level 2: 16-bit total length, chain at byte 26.  Some archivers state a
// length short of their chain, others pad after it: the data follows the
// later of the two ends.
uint16_t ParseLevel2(FilterInstance* in, MemberHeader* header, PathParts* parts, const uint8_t* bytes) {
    uint32_t totalLength = Read16(bytes, 0);
    if (totalLength < kLevel2FixedBytes) return 1;
    SetTimeFromUnix(header, Read32(bytes, 15));
    header->dataCrc = Read16(bytes, 21);
    header->hasDataCrc = 1;
    SetOsName(header, Read8(bytes, 23));
    header->extendedSize = Read16(bytes, 24);
    in->extendedChainEnd = kLevel2FixedBytes;
    if (header->extendedSize > 0 &&
        WalkExtendedHeaders(in, header, parts, {kLevel2FixedBytes, header->extendedSize, 2, 0}) != 0)
        return 1;
    header->extendedSize = 0;
    header->dataOffset = in->extendedChainEnd > totalLength ? in->extendedChainEnd : totalLength;
    header->dataSize = header->packedSize;
    return 0;
}

// Level 3: bytes 0..1 are the width of the size fields, 4; a 32-bit total
// header size at byte 24 and the first extended size at 28.  The chain
// must end within the total, and the data follows the total.
uint16_t ParseLevel3(FilterInstance* in, MemberHeader* header, PathParts* parts, const uint8_t* bytes) {
    uint32_t total = Read32(bytes, 24);
    if (total < kLevel3FixedBytes || total > kLevel3LargestHeader) return 1;
    SetTimeFromUnix(header, Read32(bytes, 15));
    header->dataCrc = Read16(bytes, 21);
    header->hasDataCrc = 1;
    SetOsName(header, Read8(bytes, 23));
    in->extendedChainEnd = kLevel3FixedBytes;
    uint32_t firstSize = Read32(bytes, 28);
    if (firstSize > 0 && WalkExtendedHeaders(in, header, parts, {kLevel3FixedBytes, firstSize, 4, total}) != 0)
        return 1;
    header->dataOffset = total;
    header->dataSize = header->packedSize;
    return 0;
}

// Levels 0 and 1: the data follows the base header, or for level 1 its
// chain.  A level-1 packed size counts the chain, unless the 64-bit sizes
// replaced it.
uint16_t ParseLevel01(FilterInstance* in, MemberHeader* header, PathParts* parts, const uint8_t* bytes) {
    header->nameLength = bytes[21];
    if (ParseBaseTail(header, parts, bytes) != 0) return 1;
    const uint32_t baseEnd = 2u + header->headerSize;
    header->dataOffset = baseEnd;
    header->dataSize = header->packedSize;
    if (header->extendedSize == 0) return 0;
    if (WalkExtendedHeaders(in, header, parts, {baseEnd, header->extendedSize, 2, 0}) != 0) return 1;
    header->dataOffset = in->extendedChainEnd;
    header->dataSize = header->packedSize;
    if (header->hasWideSizes != 0) return 0;
    uint32_t chainBytes = header->dataOffset - baseEnd;
    if (chainBytes > header->dataSize) return 1;
    header->dataSize -= chainBytes;
    return 0;
}

}  // namespace

bool HasMemberSignature(const uint8_t* bytes) {
    if (bytes[2] != '-' || bytes[6] != '-') return false;
    const uint8_t level = bytes[20];
    if (bytes[3] == 'l') return level <= 2 || (level == 3 && Read16(bytes, 0) == kLevel3WordSize);
    // "-pms-" marks the stub of a PMarc self-extractor, not a member.
    return IsPmarcMethod(bytes) && bytes[5] != 's' && level == 0;
}

bool EndsInSeparator(const char* text, uint32_t length) {
    bool loneSeparator = false;
    for (uint32_t i = 0; i < length;) {
        auto byte = static_cast<uint8_t>(text[i]);
        bool single = (byte >= 0x20 && byte <= 0x7F) || i + 1 == length;
        loneSeparator = single && byte == kSeparator;
        i += single ? 1 : 2;
    }
    return loneSeparator;
}

HeaderParse ParseMemberHeader(FilterInstance* in, MemberHeader* header, HeaderReadAhead readAhead) {
    uint8_t* bytes = in->readBuffer;
    *header = MemberHeader{};
    std::memset(bytes, 0, kFixedPartBytes);
    in->headerBytesRead = 0;
    in->headerCutShort = 0;

    if (ReadHeaderBytes(in, bytes, 2) != 2) return HeaderParse::kEndOfArchive;

    // Byte 0 sizes a level-0/1 header; levels 2 and 3 need their fixed part
    // whatever byte 0 says.  Reading ahead is harmless: the stream is put
    // back at the data before the parse answers kParsed.
    uint32_t sizeByte = bytes[0];
    uint32_t wanted = sizeByte < kLevel3FixedBytes - 2 ? kLevel3FixedBytes - 2 : sizeByte;
    if (readAhead == HeaderReadAhead::kWholeBaseHeader) wanted = kFixedPartBytes - 2;
    uint32_t countRead = ReadHeaderBytes(in, bytes + 2, wanted, kLevelByte - 1);  // through the level byte
    const uint8_t level = bytes[kLevelByte];
    // A zero byte 0 is the end of the archive, unless it is the low byte of
    // a level-2 length that is a multiple of 256.
    if (sizeByte == 0 && (bytes[1] == 0 || level != 2 || !HasMemberSignature(bytes))) return HeaderParse::kEndOfArchive;
    uint32_t needed = level == 2 ? kLevel2FixedBytes - 2 : level == 3 ? kLevel3FixedBytes - 2 : sizeByte;
    if (countRead < needed && in->headerCutShort == 0)
        countRead += ReadHeaderBytes(in, bytes + 2 + countRead, needed - countRead);
    if (countRead < needed) return HeaderParse::kEndOfArchive;
    if (!HasMemberSignature(bytes)) return RejectHeader(in);

    header->headerSize = bytes[0];
    header->headerChecksum = bytes[1];
    std::memcpy(header->method, bytes + 2, 5);
    header->packedSize = Read32(bytes, 7);
    header->unpackedSize = Read32(bytes, 11);
    header->dosTime = Read16(bytes, 15);
    header->dosDate = Read16(bytes, 17);
    header->attribute = bytes[19];
    header->level = level;

    PathParts parts;  // every part absent; their texts are written before they are read
    uint16_t failed = level == 3   ? ParseLevel3(in, header, &parts, bytes)
                      : level == 2 ? ParseLevel2(in, header, &parts, bytes)
                                   : ParseLevel01(in, header, &parts, bytes);
    if (failed != 0) return RejectHeader(in);
    BuildPath(header, parts);
    ReplaceSlashes(header->name);
    SeekWithinHeader(in, header->dataOffset);
    return HeaderParse::kParsed;
}

void UnixTimeToDos(uint32_t unixTime, uint32_t* dosDateTime) {
    constexpr uint32_t kDaysTo1980 = 3652;
    constexpr uint8_t kMonthDays[2][12] = {
        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
        {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    };
    uint32_t days = unixTime / 86400;
    uint32_t secondsOfDay = unixTime % 86400;
    uint32_t hours = secondsOfDay / 3600;
    uint32_t minutes = secondsOfDay / 60 % 60;
    uint32_t seconds = secondsOfDay % 60;

    // Instants before 1980 keep their time of day on 1980-01-01.
    uint32_t d = days < kDaysTo1980 ? 0 : days - kDaysTo1980;
    uint32_t year = 4 * (d / 1461);  // 1461 days: a leap year and three common ones
    uint32_t r = d % 1461;
    if (r >= 366) {
        r -= 366;
        ++year;
        uint32_t k = r / 365;
        year += k;
        r -= 365 * k;
    }
    const uint8_t* lengths = kMonthDays[year % 4 == 0 ? 0 : 1];
    uint32_t month = 0;
    while (month < 12 && r >= lengths[month]) r -= lengths[month++];

    uint32_t time = ((hours * 64 + minutes) * 32 + seconds / 2) & 0xFFFF;
    uint32_t date = (year * 16 + month) * 32 + r + 33;
    *dosDateTime = (date << 16) + time;
}

}  // namespace lzhf
