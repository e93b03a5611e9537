// Member headers of levels 0, 1 and 2.  The fixed part is read into
// readBuffer; the extended headers that follow it are read one by one from
// the stream into a walk buffer of their own, since a level-2 header may be
// far longer than readBuffer.  Every position is counted from the header's
// first byte, so the parse can leave the stream at the member's data with
// relative seeks alone.
#include "header.h"

#include <cstring>

#include "../interface/heap.h"
#include "../interface/host_services.h"

namespace lzhf {

namespace {

constexpr uint32_t kLevel2FixedBytes = 26;   // bytes 0..25; the first extended header follows
constexpr uint32_t kLevel0MinDelta = 20;     // headerSize - nameLength of the shortest header
constexpr uint32_t kNameCapacity = 256;      // characters of MemberHeader::name
constexpr uint8_t kSeparator = 0x5C;

constexpr uint8_t kExtendedFileName = 0x01;
constexpr uint8_t kExtendedDirectory = 0x02;
constexpr uint8_t kExtendedUnixMode = 0x50;
constexpr uint8_t kExtendedUnixOwner = 0x51;
constexpr uint8_t kExtendedUnixTime = 0x54;

uint8_t Read8(const uint8_t* bytes, uint32_t at) { return bytes[at]; }

uint16_t Read16(const uint8_t* bytes, uint32_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t Read32(const uint8_t* bytes, uint32_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// 0 when the method identifier has the "-l?? -" shape and the level is 0..2.
uint16_t SignatureTest(const uint8_t* bytes) {
    bool shaped = bytes[2] == '-' && bytes[3] == 'l' && bytes[6] == '-';
    return shaped && bytes[20] <= 2 ? 0 : 1;
}

void SetOsName(MemberHeader* header, uint8_t osByte) {
    header->osId = osByte;
    const char* name = osByte == 'M' ? "MSDOS" : osByte == 'U' ? "UNIX" : "Unknown";
    std::memcpy(header->osName, name, std::strlen(name) + 1);
}

uint32_t ReadHeaderBytes(FilterInstance* in, void* buffer, uint32_t count) {
    uint32_t countRead = ReadStream(in, buffer, count);
    in->headerBytesRead += countRead;
    return countRead;
}

// Moves the stream from where the parse stands to `offset` from the header start.
void SeekWithinHeader(FilterInstance* in, uint32_t offset) {
    if (offset != in->headerBytesRead)
        SeekStream(in->hostStream, 1, static_cast<int32_t>(offset - in->headerBytesRead));
    in->headerBytesRead = offset;
}

// Length of text up to its first zero, at most `limit`.
uint32_t TextLength(const uint8_t* text, uint32_t limit) {
    uint32_t length = 0;
    while (length < limit && text[length] != 0) ++length;
    return length;
}

// Appends a file name extension's data to name, cut at the name's capacity.
void AppendFileName(MemberHeader* header, const uint8_t* data, uint32_t dataBytes) {
    uint32_t have = TextLength(reinterpret_cast<const uint8_t*>(header->name), kNameCapacity);
    uint32_t add = TextLength(data, dataBytes);
    if (add > kNameCapacity - have) add = kNameCapacity - have;
    std::memcpy(header->name + have, data, add);
    header->name[have + add] = 0;
}

// Puts a directory extension's data in front of name, 0xFF turned into the
// separator.  Some archivers end the directory without a separator, so one
// is put between it and the name when missing.
void PrependDirectory(MemberHeader* header, const uint8_t* data, uint32_t dataBytes) {
    char path[kNameCapacity + 1];
    uint32_t length = TextLength(data, dataBytes);
    if (length > kNameCapacity) length = kNameCapacity;
    for (uint32_t i = 0; i < length; ++i) path[i] = data[i] == 0xFF ? char(kSeparator) : char(data[i]);
    if (length > 0 && length < kNameCapacity && !EndsInSeparator(path, length)) path[length++] = char(kSeparator);

    uint32_t nameLength = TextLength(reinterpret_cast<const uint8_t*>(header->name), kNameCapacity);
    if (nameLength > kNameCapacity - length) nameLength = kNameCapacity - length;
    std::memcpy(path + length, header->name, nameLength);
    path[length + nameLength] = 0;
    std::memcpy(header->name, path, length + nameLength + 1);
}

// Acts on one extended header of `size` bytes held in `bytes`; no field is
// read beyond its data, which runs from byte 1 to byte size - 3.
void ApplyExtendedHeader(MemberHeader* header, const uint8_t* bytes, uint32_t size) {
    const uint8_t* data = bytes + 1;
    uint32_t dataBytes = size - 3;
    switch (bytes[0]) {
        case kExtendedFileName: AppendFileName(header, data, dataBytes); break;
        case kExtendedDirectory: PrependDirectory(header, data, dataBytes); break;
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

// Fields of a level-0 or level-1 base header after the name; answers 1 for
// a layout no archiver writes.
uint16_t ParseBaseTail(MemberHeader* header, const uint8_t* bytes) {
    uint32_t n = header->nameLength;
    std::memcpy(header->name, bytes + 22, n);
    int32_t delta = int32_t{header->headerSize} - int32_t(n);
    if (delta != int32_t(kLevel0MinDelta)) {
        header->dataCrc = Read16(bytes, 22 + n);
        header->hasDataCrc = 1;
    }
    switch (delta) {
        case 20:
        case 22: SetOsName(header, 0); break;
        case 23: SetOsName(header, Read8(bytes, 24 + n)); break;
        case 25:
            SetOsName(header, Read8(bytes, 24 + n));
            header->extendedSize = Read16(bytes, 25 + n);
            break;
        case 34:
            SetOsName(header, 'U');
            header->osId = Read8(bytes, 24 + n);
            header->unixMinorVersion = Read8(bytes, 25 + n);
            header->unixTime = Read32(bytes, 26 + n);
            header->unixMode = Read16(bytes, 30 + n);
            header->unixUid = Read16(bytes, 32 + n);
            header->unixGid = Read16(bytes, 34 + n);
            break;
        default: return 1;
    }
    return 0;
}

void ParseLevel2Tail(MemberHeader* header, const uint8_t* bytes) {
    uint32_t dosDateTime = 0;
    UnixTimeToDos(Read32(bytes, 15), &dosDateTime);
    header->dosTime = static_cast<uint16_t>(dosDateTime);
    header->dosDate = static_cast<uint16_t>(dosDateTime >> 16);
    header->dataCrc = Read16(bytes, 21);
    header->hasDataCrc = 1;
    SetOsName(header, Read8(bytes, 23));
    header->extendedSize = Read16(bytes, 24);
}

uint16_t RejectHeader(FilterInstance* in) {
    in->errorFlag = 1;
    return 1;
}

}  // namespace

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

uint16_t WalkExtendedHeaders(FilterInstance* in, MemberHeader* header) {
    // Level 0 and 1 chains start right after the base header; level 2 at byte 26.
    SeekWithinHeader(in, header->level == 2 ? kLevel2FixedBytes : 2u + header->headerSize);
    uint32_t chainEnd = in->headerBytesRead;

    uint8_t* buffer = nullptr;
    uint32_t size = header->extendedSize;
    uint32_t capacity = size;
    while (size != 0) {
        // Too short for a type byte and the next size: the chain ends here.
        if (size < 3) {
            chainEnd += size;
            break;
        }
        if (size >= capacity) {
            auto* grown = static_cast<uint8_t*>(HeapReallocate(buffer, size + 2));
            if (grown == nullptr) {
                HeapFree(buffer);
                return 1;
            }
            buffer = grown;
            capacity = size;
        }
        // Bytes the stream does not deliver stay zero: a cut-off chain reads
        // as an unknown type whose next size is 0.
        std::memset(buffer, 0, capacity + 2);
        ReadHeaderBytes(in, buffer, size);
        chainEnd += size;
        ApplyExtendedHeader(header, buffer, size);
        uint16_t next = Read16(buffer, size - 2);
        header->extendedSize = static_cast<uint16_t>(header->extendedSize + next);
        size = next;
    }
    HeapFree(buffer);
    in->extendedChainEnd = chainEnd;
    if (header->level == 2) header->extendedSize = 0;
    return 0;
}

uint16_t ParseMemberHeader(FilterInstance* in, MemberHeader* header) {
    uint8_t* bytes = in->readBuffer;
    *header = MemberHeader{};
    std::memset(bytes, 0, kHeaderBufferBytes);
    in->headerBytesRead = 0;

    if (ReadHeaderBytes(in, bytes, 2) != 2 || bytes[0] == 0) return 2;

    // Byte 0 sizes a level-0/1 header; a level-2 header needs its 24 bytes
    // after the first two whatever byte 0 says.  Reading ahead is harmless:
    // the stream is put back at the data before the parse answers 0.
    uint32_t sizeByte = bytes[0];
    uint32_t wanted = sizeByte < kLevel2FixedBytes - 2 ? kLevel2FixedBytes - 2 : sizeByte;
    uint32_t countRead = ReadHeaderBytes(in, bytes + 2, wanted);
    bool level2 = bytes[20] == 2;
    if (countRead < (level2 ? kLevel2FixedBytes - 2 : sizeByte)) return 2;
    if (SignatureTest(bytes) != 0) return RejectHeader(in);

    header->headerSize = bytes[0];
    header->headerChecksum = bytes[1];
    std::memcpy(header->method, bytes + 2, 5);
    header->packedSize = Read32(bytes, 7);
    header->unpackedSize = Read32(bytes, 11);
    header->dosTime = Read16(bytes, 15);
    header->dosDate = Read16(bytes, 17);
    header->attribute = bytes[19];
    header->level = bytes[20];

    uint32_t dataOffset;
    uint64_t dataSize = header->packedSize;
    if (level2) {
        uint32_t totalLength = Read16(bytes, 0);
        if (totalLength < kLevel2FixedBytes) return RejectHeader(in);
        ParseLevel2Tail(header, bytes);
        in->extendedChainEnd = kLevel2FixedBytes;
        if (header->extendedSize > 0 && WalkExtendedHeaders(in, header) != 0) return RejectHeader(in);
        // Some archivers state a length 2 bytes short of their chain.
        dataOffset = in->extendedChainEnd > totalLength ? in->extendedChainEnd : totalLength;
    } else {
        header->nameLength = bytes[21];
        if (ParseBaseTail(header, bytes) != 0) return RejectHeader(in);
        dataOffset = 2u + header->headerSize;
        if (header->extendedSize > 0) {
            if (WalkExtendedHeaders(in, header) != 0) return RejectHeader(in);
            dataOffset = in->extendedChainEnd;
            // The packed size counts the extended headers in front of the data.
            uint32_t chainBytes = dataOffset - (2u + header->headerSize);
            if (chainBytes > dataSize) return RejectHeader(in);
            dataSize -= chainBytes;
        }
    }
    ReplaceSlashes(header->name);
    SeekWithinHeader(in, dataOffset);
    header->dataOffset = dataOffset;
    header->dataSize = dataSize;
    return 0;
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
