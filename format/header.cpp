// The header grammar.  Every position counts from the header's first byte
// and is 64 bits wide: a level-1 chain is bounded by nothing but its input.
#include "header.h"

#include <cstring>

#include "crc16.h"
#include "dos_time.h"
#include "os.h"

namespace lzhf::format {

namespace {

// The shape of an extended-header chain: where it starts, its first size,
// the width of its size fields, and for level 3 the header end no extended
// header may run past (0: none but the input's end).
struct ChainLayout {
    uint64_t start;
    uint32_t firstSize;
    uint32_t sizeBytes;
    uint64_t limit;
};

// A header's bytes are mostly a few dozen: the inline CRC serves them, the
// one for long spans a long chain.
uint16_t CrcOfHeaderBytes(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    constexpr uint64_t kLongSpan = 256;
    return count < kLongSpan ? UpdateCrc16(crc, bytes, count) : UpdateCrc16Span(crc, bytes, count);
}

// The CRC of the `count` header bytes `bytes` from `at` on, going on from
// `crc`, with the stored CRC's own two bytes at `crcAt` taken as zeros.
uint16_t HeaderCrcOver(uint16_t crc, const uint8_t* bytes, uint64_t at, uint64_t count, uint64_t crcAt) {
    static constexpr uint8_t kZeros[2] = {};
    const uint64_t end = at + count;
    const uint64_t zerosFrom = crcAt < at ? at : crcAt > end ? end : crcAt;
    const uint64_t zerosTo = crcAt + 2 < at ? at : crcAt + 2 > end ? end : crcAt + 2;
    crc = CrcOfHeaderBytes(crc, bytes, zerosFrom - at);
    crc = UpdateCrc16Bytewise(crc, kZeros, zerosTo - zerosFrom);
    return CrcOfHeaderBytes(crc, bytes + (zerosTo - at), end - zerosTo);
}

// The level-0/1 checksum: the sum of at most 255 bytes, modulo 256.
// Eight bytes a step go into four 16-bit lanes, which 255 bytes cannot
// overflow, nor their total in the multiplication that adds them up.
uint8_t ByteSum(const uint8_t* bytes, uint32_t count) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kAddLanes = 0x0001000100010001ull;
    uint64_t lanes = 0;
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        lanes += (word & kEvenBytes) + (word >> 8 & kEvenBytes);
    }
    auto sum = static_cast<uint32_t>(lanes * kAddLanes >> 48);
    for (; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

struct Reading {
    const HeaderSource& source;
    HeaderFields* fields;
    HeaderTexts* texts;
    uint64_t crcAt = 0;  // of the last extended header 0x00's data
    bool sawCrc = false;

    // What the last fetch answered: a request within it needs no other.
    const uint8_t* held = nullptr;
    uint64_t heldAt = 0;
    uint32_t heldBytes = 0;
    bool heldToTheEnd = false;  // the input ends where those bytes do

    const uint8_t* Fetch(uint64_t at, uint32_t count, uint32_t* delivered) {
        const uint64_t heldEnd = heldAt + heldBytes;
        if (held == nullptr || at < heldAt || at > heldEnd || (count > heldEnd - at && !heldToTheEnd)) {
            uint32_t got = 0;
            const uint8_t* bytes = source.fetch(source.context, at, count, &got);
            if (bytes == nullptr) return nullptr;
            held = bytes;
            heldAt = at;
            heldBytes = got;
            heldToTheEnd = got < count;
        }
        const uint64_t there = heldAt + heldBytes - at;
        *delivered = there < count ? static_cast<uint32_t>(there) : count;
        if (*delivered < count) fields->cutShort = true;
        return held + (at - heldAt);
    }
};

// A level-0 extension area, named by its first byte.  UNIX and OS-9/68k
// areas carry a UNIX time, and their last six bytes are the mode (OS-9's
// permission word) and owner; any other area is passed over.  PMarc keeps
// a comment there, however it begins.
void ReadLevel0Area(HeaderFields* f, ByteView header, ByteView area) {
    if (IsPmarcMethod(header)) {
        f->osId = kOsGeneric;
        return;
    }
    const uint8_t kind = area.At(0);
    f->unixArea = area.size == kUnixAreaBytes || (kind == kOsUnix && area.size > kUnixAreaBytes);
    const bool os68k = kind == kOsOs68k && area.size >= kOs68kAreaBytes;
    if (!f->unixArea && !os68k) return;
    f->unixMinorVersion = area.At(kAreaMinorVersionAt);
    f->unixTime = area.Le32(kAreaTimeAt);
    f->hasUnixTime = true;
    const uint32_t owner = area.size - kAreaOwnerBytes;
    if (f->unixArea) f->unixMode = area.Le16(owner);
    f->hasUnixMode = f->unixArea;
    f->uid = area.Le16(owner + 2);
    f->gid = area.Le16(owner + 4);
    f->hasOwner = f->unixArea;
}

// The fields of a level-0 or level-1 base header after its name; false for
// a layout no archiver writes.  A level-1 chain's first size is the base
// header's last two bytes; any bytes between the OS byte and it are filler.
bool ReadBaseTail(Reading& r, ByteView v, ChainLayout* chain) {
    HeaderFields* f = r.fields;
    const uint32_t n = f->nameLength;
    const int32_t tail = int32_t{f->sizeByte} - int32_t(n);
    if (tail != kTailNoCrc && tail < kTailCrc) return false;
    StoreNarrowText(&r.texts->baseName, v.From(kNameAt, n), false);
    if (tail == kTailNoCrc) return true;
    const uint32_t after = kNameAt + n;
    f->dataCrc = v.Le16(after + kTailCrcAt);
    f->hasDataCrc = true;
    if (tail >= kTailOsByte) f->osId = v.At(after + kTailOsAt);
    if (f->level == 0) {
        if (tail >= kTailOsByte) ReadLevel0Area(f, v, v.From(after + kTailOsAt, uint32_t(tail - kTailCrc)));
        return true;
    }
    if (tail > kTailOsByte && tail < kTailLevel1Chain) return false;
    if (tail >= kTailLevel1Chain) chain->firstSize = v.Le16(f->sizeByte);
    return true;
}

// Acts on one extended header of `size` bytes at `at`, `v` holding as much
// of it as the input has; its data runs from byte 1 to the next size.
void ApplyExtendedHeader(Reading& r, ByteView v, uint64_t at, uint32_t size, uint32_t sizeBytes) {
    HeaderFields* f = r.fields;
    HeaderTexts* t = r.texts;
    const uint32_t dataBytes = size - 1 - sizeBytes;
    const ByteView data = v.From(1, dataBytes);
    switch (v.At(0)) {
        case kExtHeaderCrc:
            if (dataBytes >= kHeaderCrcBytes) {
                r.crcAt = at + 1;
                r.sawCrc = true;
                f->storedHeaderCrc = data.Le16(0);
            }
            break;
        case kExtFileName: StoreNarrowText(&t->fileName, data, false); break;
        case kExtDirectory: StoreNarrowText(&t->directory, data, true); break;
        case kExtWideFileName: StoreWideText(&t->wideFileName, data, false); break;
        case kExtWideDirectory: StoreWideText(&t->wideDirectory, data, true); break;
        case kExtGroupName: StoreNarrowText(&t->groupName, data, false); break;
        case kExtUserName: StoreNarrowText(&t->userName, data, false); break;
        case kExtDosAttributes:
            if (dataBytes >= kDosAttributesBytes) {
                f->dosAttributes = data.Le16(0);
                f->hasDosAttributes = true;
            }
            break;
        case kExtSizes:
            if (dataBytes >= kSizesBytes) {
                f->packedSize = data.Le64(0);
                f->originalSize = data.Le64(8);
                f->hasWideSizes = true;
            }
            break;
        case kExtCodePage:
            if (dataBytes >= kCodePageBytes) {
                f->codePage = data.Le32(0);
                f->hasCodePage = true;
            }
            break;
        case kExtUnixMode:
            if (dataBytes >= kUnixModeBytes) {
                f->unixMode = data.Le16(0);
                f->hasUnixMode = true;
            }
            break;
        case kExtUnixOwner:
            if (dataBytes >= kUnixOwnerBytes) {
                f->gid = data.Le16(0);
                f->uid = data.Le16(2);
                f->hasOwner = true;
            }
            break;
        case kExtUnixTime:
            if (dataBytes >= kUnixTimeBytes) {
                f->unixTime = data.Le32(0);
                f->hasUnixTime = true;
            }
            break;
        default: break;
    }
}

// Walks the chain to its end; false when an extended header of a bounded
// chain does not fit it, or the caller cannot hold one.  In an unbounded
// chain a size too small for a type byte and the next size ends it.
bool WalkChain(Reading& r, const ChainLayout& chain) {
    HeaderFields* f = r.fields;
    const uint32_t w = chain.sizeBytes;
    uint64_t at = chain.start;
    uint32_t size = chain.firstSize;
    if (w == 2) f->chainSizeSum = static_cast<uint16_t>(size);
    while (size != 0) {
        if (chain.limit != 0 && (size < 1 + w || size > chain.limit - at)) return false;
        if (size < 1 + w) {
            f->shortExtendedHeader = true;
            at += size;
            break;
        }
        uint32_t delivered = 0;
        const uint8_t* bytes = r.Fetch(at, size, &delivered);
        if (bytes == nullptr) return false;
        const ByteView v{bytes, delivered};
        ApplyExtendedHeader(r, v, at, size, w);
        const uint32_t next = w == 4 ? v.Le32(size - 4) : v.Le16(size - 2);
        if (w == 2) f->chainSizeSum = static_cast<uint16_t>(f->chainSizeSum + next);
        at += size;
        size = next;
    }
    f->chainEnd = at;
    return true;
}

// Where the data starts and how long it is, once the chain is known.  Some
// level-2 archivers state a length short of their chain, others pad after
// it: the data follows the later of the two ends.  Level 3 data follows its
// total.  A level-1 packed size counts the chain, unless 0x42 replaced it.
bool PlaceData(HeaderFields* f) {
    f->dataSize = f->packedSize;
    if (f->level == 3) {
        f->dataOffset = f->statedLength;
    } else if (f->level == 2) {
        f->dataOffset = f->chainEnd > f->statedLength ? f->chainEnd : f->statedLength;
    } else {
        f->dataOffset = f->chainEnd;
        const uint64_t chainBytes = f->chainEnd - f->statedLength;
        if (f->hasWideSizes) return true;
        if (chainBytes > f->dataSize) return false;
        f->dataSize -= chainBytes;
    }
    return true;
}

// The header CRC over the whole header: the base header and its chain, and
// a level-2/3 header's padding up to its stated length, read again from
// its first byte, as only a header that stores a CRC needs it.  Where the
// CRC does not match over the chain, a level-2 header's may match over its
// stated length alone, as some writers compute it.
void CheckHeaderCrc(Reading& r) {
    HeaderFields* f = r.fields;
    if (!r.sawCrc || !r.source.checks) return;
    const uint64_t end = HeaderEnd(*f);
    const uint64_t stated = f->statedLength;
    const bool overStated = f->level == 2 && stated < end;
    uint16_t crc = 0, atStated = 0;
    for (uint64_t at = 0; at < end;) {
        const uint64_t left = end - at;
        const uint32_t count = left < kLevel3LargestHeader ? static_cast<uint32_t>(left) : kLevel3LargestHeader;
        uint32_t delivered = 0;
        const uint8_t* bytes = r.Fetch(at, count, &delivered);
        if (bytes == nullptr || delivered < count) return;
        if (overStated && stated > at && stated <= at + count)
            atStated = HeaderCrcOver(crc, bytes, at, stated - at, r.crcAt);
        crc = HeaderCrcOver(crc, bytes, at, count, r.crcAt);
        at += count;
    }
    const uint16_t stored = f->storedHeaderCrc;
    const bool statedMatches = overStated && stated >= r.crcAt + 2 && atStated == stored;
    f->computedHeaderCrc = crc != stored && statedMatches ? stored : crc;
    f->hasHeaderCrc = true;
}

HeaderResult ReadFixedPart(Reading& r, ByteView* fixed) {
    HeaderFields* f = r.fields;
    uint32_t delivered = 0;
    const uint8_t* bytes = r.Fetch(0, kLevelBytes, &delivered);
    if (bytes == nullptr) return HeaderResult::kNotAHeader;
    if (delivered == 0 || (delivered == 1 && bytes[0] == kEndMark)) return HeaderResult::kEnd;
    if (delivered == 1) return HeaderResult::kCutShort;
    ByteView v{bytes, delivered};
    // A zero byte 0 ends the archive, unless it is the low byte of a
    // level-2 length that is a multiple of 256.
    const uint8_t level = v.At(kLevelAt);
    if (v.At(0) == kEndMark && (v.At(1) == 0 || level != 2 || !HasMemberSignature(v))) return HeaderResult::kEnd;
    const uint32_t needed = level == 2 ? kLevel2FixedBytes : level == 3 ? kLevel3FixedBytes : 2u + v.At(0);
    if (needed > delivered && delivered == kLevelBytes) {
        bytes = r.Fetch(0, needed, &delivered);
        if (bytes == nullptr) return HeaderResult::kNotAHeader;
        v = {bytes, delivered};
    }
    if (delivered < needed) return HeaderResult::kCutShort;
    if (!HasMemberSignature(v)) return HeaderResult::kNotAHeader;
    f->level = level;
    f->sizeByte = v.At(0);
    f->checksum = v.At(1);
    for (uint32_t i = 0; i < kMethodBytes; ++i) f->method[i] = static_cast<char>(v.At(kMethodAt + i));
    f->packedSize = v.Le32(kPackedSizeAt);
    f->originalSize = v.Le32(kOriginalSizeAt);
    f->timeField = v.Le32(kTimeAt);
    f->attribute = v.At(kAttributeAt);
    *fixed = v;
    return HeaderResult::kHeader;
}

}  // namespace

HeaderResult ReadHeader(const HeaderSource& source, HeaderFields* fields, HeaderTexts* texts) {
    // A copy of a zero record, which compiles to a few wide stores.
    static constexpr HeaderFields kNothingRead{};
    *fields = kNothingRead;
    texts->Clear();
    Reading r{source, fields, texts};
    ByteView v{};
    const HeaderResult fixed = ReadFixedPart(r, &v);
    if (fixed != HeaderResult::kHeader) return fixed;

    HeaderFields* f = fields;
    ChainLayout chain{0, 0, 2, 0};
    if (f->level == 3) {
        const uint32_t total = v.Le32(kLevel3TotalAt);
        if (total < kLevel3FixedBytes || total > kLevel3LargestHeader) return HeaderResult::kNotAHeader;
        f->statedLength = total;
        f->dataCrc = v.Le16(kLevel3CrcAt);
        f->osId = v.At(kLevel3OsAt);
        chain = {kLevel3FixedBytes, v.Le32(kLevel3FirstSizeAt), 4, total};
    } else if (f->level == 2) {
        f->statedLength = v.Le16(kLevel2LengthAt);
        if (f->statedLength < kLevel2FixedBytes) return HeaderResult::kNotAHeader;
        f->dataCrc = v.Le16(kLevel2CrcAt);
        f->osId = v.At(kLevel2OsAt);
        chain = {kLevel2FixedBytes, v.Le16(kLevel2FirstSizeAt), 2, 0};
    } else {
        f->nameLength = v.At(kNameLengthAt);
        f->statedLength = 2u + f->sizeByte;
        if (!ReadBaseTail(r, v, &chain)) return HeaderResult::kNotAHeader;
        chain.start = f->statedLength;
        // The base header is all there: the fixed part's read asked for it.
        if (source.checks) f->computedChecksum = ByteSum(v.bytes + 2, f->sizeByte);
    }
    if (f->level >= 2) f->hasDataCrc = true;

    // The fixed part's bytes may be gone once the chain is fetched.
    f->chainEnd = chain.start;
    if (!WalkChain(r, chain) || !PlaceData(f)) return HeaderResult::kNotAHeader;
    if (f->osId == kOsOs68k) f->hasUnixMode = false;
    if (f->level < 2 && !f->hasDosAttributes) {
        f->dosAttributes = f->attribute;
        f->hasDosAttributes = true;
    }
    CheckHeaderCrc(r);
    return HeaderResult::kHeader;
}

uint64_t HeaderEnd(const HeaderFields& fields) {
    if (fields.level >= 2 && fields.statedLength > fields.chainEnd) return fields.statedLength;
    return fields.chainEnd;
}

uint32_t DosDateTimeOf(const HeaderFields& fields) {
    if (fields.level < 2) return fields.timeField;
    uint32_t dosDateTime = 0;
    UnixTimeToDos(fields.timeField, &dosDateTime);
    return dosDateTime;
}

bool ExactUnixTimeOf(const HeaderFields& fields, uint32_t* unixTime) {
    if (fields.hasUnixTime) {
        *unixTime = fields.unixTime;
        return true;
    }
    if (fields.level < 2) return false;
    *unixTime = fields.timeField;
    return true;
}

const char* ListedSystemOf(const HeaderFields& fields) {
    return fields.unixArea ? ListedSystemName(kOsUnix) : ListedSystemName(fields.osId);
}

bool IsDirectoryEntry(bool pathEndsInSeparator, uint64_t dataSize, uint64_t originalSize) {
    return pathEndsInSeparator && dataSize == 0 && originalSize == 0;
}

}  // namespace lzhf::format
