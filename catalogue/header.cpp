// The filter's header parse: the stream is read for the grammar as it asks.
// The fixed part goes to the start of readBuffer; the extended headers that
// follow it are read one by one into the buffer past the fixed part, or,
// one too long for that room, into memory of its own, since a level-2 or
// level-3 header may be far longer than readBuffer.  Every position counts
// from the header's first byte, so the parse leaves the stream at the
// member's data with relative seeks alone.
#include "header.h"

#include <cstring>

#include "../format/header.h"
#include "../interface/heap.h"
#include "../interface/host_services.h"

namespace lzhf {

namespace {

constexpr uint32_t kNameCapacity = 256;  // characters of MemberHeader::name
// readBuffer holds the fixed part, at most a level-0/1 base header of
// 2 + 255 bytes, and from kWalkBufferAt on the extended header being read.
constexpr uint32_t kFixedPartBytes = 2 + 255;
constexpr uint32_t kWalkBufferAt = 512;
constexpr uint32_t kWalkBufferBytes = kHeaderBufferBytes - kWalkBufferAt;
static_assert(kFixedPartBytes <= kWalkBufferAt && kWalkBufferAt < kHeaderBufferBytes);
static_assert(format::kLevel3FixedBytes <= kFixedPartBytes);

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

// Moves the stream from where the parse stands to `offset` from the header start.
void SeekWithinHeader(FilterInstance* in, uint32_t offset) {
    if (offset != in->headerBytesRead)
        SeekStream(in->hostStream, 1, static_cast<int32_t>(offset - in->headerBytesRead));
    in->headerBytesRead = offset;
}

// The parse's reading of the stream.
struct StreamReading {
    FilterInstance* in;
    HeaderReadAhead readAhead;
    uint32_t fixedBytes = 0;  // header bytes from its first one on, at the start of readBuffer
    uint8_t* heap = nullptr;  // for an extended header too long for readBuffer
    uint32_t heapCapacity = 0;
};

bool ReadsAhead(const StreamReading* reading) { return reading->readAhead == HeaderReadAhead::kWholeBaseHeader; }

// The grammar asks for the fixed part in two pieces (through the level
// byte, then the rest), and then for each extended header past the bytes
// it holds.  The fixed part is read as two bytes, which size the rest,
// then a read ahead: an extended header wholly among the bytes it brought
// is taken from there, without a read.
const uint8_t* FetchFromStream(void* context, uint64_t at, uint32_t count, uint32_t* delivered) {
    auto* reading = static_cast<StreamReading*>(context);
    FilterInstance* in = reading->in;
    uint8_t* const fixed = in->readBuffer;
    if (at == 0) {
        if (reading->fixedBytes == 0) reading->fixedBytes = ReadHeaderBytes(in, fixed, 2, 2);
        if (count > reading->fixedBytes && reading->fixedBytes >= 2) {
            const uint32_t needed = count - reading->fixedBytes;
            uint32_t wanted = needed;
            if (reading->fixedBytes == 2) {
                // Byte 0 sizes a level-0/1 header; levels 2 and 3 need their
                // fixed part whatever byte 0 says.
                const uint32_t sizeByte = fixed[0];
                const uint32_t fixedPart = format::kLevel3FixedBytes - 2;
                wanted = ReadsAhead(reading) ? kFixedPartBytes - 2 : sizeByte < fixedPart ? fixedPart : sizeByte;
            }
            reading->fixedBytes += ReadHeaderBytes(in, fixed + reading->fixedBytes, wanted, needed);
        }
        *delivered = reading->fixedBytes;
        return fixed;
    }
    // Stream positions are 32-bit.
    if (at + count > kUnknownPosition) return nullptr;
    SeekWithinHeader(in, static_cast<uint32_t>(at));
    uint8_t* buffer = in->readBuffer + kWalkBufferAt;
    if (count > kWalkBufferBytes) {
        if (count > reading->heapCapacity) {
            auto* grown = static_cast<uint8_t*>(HeapReallocate(reading->heap, count));
            if (grown == nullptr) return nullptr;
            reading->heap = grown;
            reading->heapCapacity = count;
        }
        buffer = reading->heap;
    }
    *delivered = ReadHeaderBytes(in, buffer, count, count);
    return buffer;
}

HeaderParse RejectHeader(FilterInstance* in) {
    in->errorFlag = 1;
    return HeaderParse::kNotAHeader;
}

// The grammar's fields, in the host interface's widths.
void CopyFields(const format::HeaderFields& f, MemberHeader* header) {
    header->headerSize = f.sizeByte;
    header->headerChecksum = f.checksum;
    std::memcpy(header->method, f.method, format::kMethodBytes);
    header->packedSize = f.packedSize;
    header->unpackedSize = f.originalSize;
    const uint32_t dosDateTime = format::DosDateTimeOf(f);
    header->dosTime = static_cast<uint16_t>(dosDateTime);
    header->dosDate = static_cast<uint16_t>(dosDateTime >> 16);
    header->attribute = f.attribute;
    header->level = f.level;
    header->nameLength = f.nameLength;
    header->dataCrc = f.dataCrc;
    header->hasDataCrc = f.hasDataCrc ? 1 : 0;
    const char* osName = format::ListedSystemOf(f);
    std::memcpy(header->osName, osName, std::strlen(osName) + 1);
    header->osId = f.osId;
    header->extendedSize = f.level == 1 ? f.chainSizeSum : 0;
    header->unixMinorVersion = f.unixMinorVersion;
    header->unixTime = f.hasUnixTime ? f.unixTime : 0;
    header->unixMode = f.unixMode;
    header->unixUid = f.uid;
    header->unixGid = f.gid;
    header->dataOffset = static_cast<uint32_t>(f.dataOffset);
    header->dataSize = f.dataSize;
    header->hasWideSizes = f.hasWideSizes ? 1 : 0;
}

}  // namespace

HeaderParse ParseMemberHeader(FilterInstance* in, MemberHeader* header, HeaderReadAhead readAhead) {
    *header = MemberHeader{};
    in->headerBytesRead = 0;
    in->headerCutShort = 0;

    // The name field holds 256 characters: each part is kept that far, a
    // UTF-16 one as far as 256 UTF-8 bytes can come from it.
    uint8_t narrow[3][kNameCapacity];
    uint8_t wide[2][2 * kNameCapacity];
    format::HeaderTexts texts{
        .baseName = {narrow[0], kNameCapacity},
        .fileName = {narrow[1], kNameCapacity},
        .directory = {narrow[2], kNameCapacity},
        .wideFileName = {wide[0], 2 * kNameCapacity},
        .wideDirectory = {wide[1], 2 * kNameCapacity},
        .groupName = {},
        .userName = {},
    };

    StreamReading reading{in, readAhead};
    format::HeaderFields fields;
    const format::HeaderResult result = format::ReadHeader({FetchFromStream, &reading, false}, &fields, &texts);
    HeapFree(reading.heap);
    if (result == format::HeaderResult::kEnd || result == format::HeaderResult::kCutShort)
        return HeaderParse::kEndOfArchive;
    if (result != format::HeaderResult::kHeader || fields.dataOffset > kUnknownPosition) return RejectHeader(in);

    CopyFields(fields, header);
    const format::JoinedPath path = format::JoinPath(texts, header->name, kNameCapacity);
    header->name[path.length] = 0;
    header->pathEndsInSeparator = path.endsInSeparator ? 1 : 0;
    SeekWithinHeader(in, header->dataOffset);
    return HeaderParse::kParsed;
}

}  // namespace lzhf
