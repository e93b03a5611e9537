// The archive listing.  Each member costs one header parse, one seek past
// its data and one tell; the data itself is never read.  The ResumePoint is
// brought up to date before each row's boundary, so a host that keeps it can
// list on from there in a later call, on this instance or a fresh one.
#include "listing.h"

#include <cstring>

#include "../format/header.h"
#include "../interface/heap.h"
#include "../interface/host_services.h"
#include "../interface/output_routines.h"
#include "header.h"
#include "open.h"

namespace lzhf {

namespace {

constexpr int32_t kSectionKind = 5;
constexpr const char* kSectionName = "Archive Section";
constexpr int32_t kSectionAttributeTag = 84;
constexpr int32_t kSectionAttributeValue = 0x254BD0;
constexpr int32_t kFieldAttributeTag = 79;
constexpr int32_t kFieldAttributeValue = 2;

struct FieldDeclaration {
    int32_t width;
    int32_t titleId;
    uint32_t format[3];
};

constexpr FieldDeclaration kFields[] = {
    {25, 0x10113, {0, 0x4000000, 0x1000C}},         // name
    {10, 0x10114, {0, 0x10000008, 0x20001}},        // size
    {18, 0x10115, {0x94688, 0x142B4100, 0x10001}},  // modified
    {10, 0x1011F, {0x90000, 0, 0x2000C}},           // type
};

constexpr uint32_t kMaxTextBytes = 256;
// Shown for a member that carries no date at all.
constexpr uint32_t kUndatedDateTime = 0x21223801;
constexpr uint64_t kLargestCellSize = 0xFFFFFFFF;
// entryIndex is 16 bits wide: rows 0..65534.
constexpr uint32_t kMaxRows = 0xFFFF;

int16_t EndListing(FilterInstance* in, int16_t answer) {
    ReleaseWorkBufferViews(in);
    in->readBuffer = nullptr;
    return answer;
}

int16_t FailListing(FilterInstance* in) {
    AbortProcessing(in);
    return EndListing(in, 1);
}

// Offset of the header after this member, 64 bits wide: it may lie beyond
// what a 32-bit stream position can reach.  Data of 4 GiB or more reaches
// beyond in any case, and is not added, so that the sum cannot wrap.
uint64_t NextHeaderOffset(uint32_t headerStart, const MemberHeader* header) {
    if (header->dataSize >= kUnknownPosition) return kUnknownPosition;
    return uint64_t{headerStart} + header->dataOffset + header->dataSize;
}

// A directory entry has no row: its path ends in a separator and it has no
// data.  A member with data is listed whatever its path ends in.
bool IsDirectoryEntry(const MemberHeader* header) {
    return format::IsDirectoryEntry(header->pathEndsInSeparator != 0, header->dataSize, header->unpackedSize);
}

}  // namespace

int16_t DeclareArchiveSection(FilterInstance* in) {
    DeclareSectionKind(in, kSectionKind);
    DeclareSectionName(in, kSectionName);
    DeclareOpenValue(in, in->openValue);
    DeclareAttribute(in, kSectionAttributeTag, kSectionAttributeValue);
    OpenFieldList(in);
    for (const FieldDeclaration& field : kFields) {
        DeclareField(in, field.width, field.titleId);
        DeclareFieldFormat(in, field.format[0], field.format[1], field.format[2]);
        DeclareAttribute(in, kFieldAttributeTag, kFieldAttributeValue);
    }
    CloseFieldList(in);
    return 0;
}

void WriteTextCell(const char* text, uint32_t length, FilterInstance* in) {
    if (length > kMaxTextBytes) return;
    OpenTextCell(in);
    for (uint32_t i = 0; i < length;) {
        auto byte = static_cast<uint8_t>(text[i]);
        // Bytes outside 0x20..0x7F lead a two-byte character when one follows.
        if ((byte >= 0x20 && byte <= 0x7F) || i + 1 == length) {
            EmitCharacter(in, byte);
            i += 1;
        } else {
            EmitCharacter(in, static_cast<uint16_t>(byte << 8 | static_cast<uint8_t>(text[i + 1])));
            i += 2;
        }
    }
    EmitSpecial(in, LZHF_SPECIAL_END_TEXT_CELL);
}

void WriteListingRow(const MemberHeader* header, FilterInstance* in) {
    WriteTextCell(header->name, static_cast<uint32_t>(std::strlen(header->name)), in);
    // The Size cell is 32 bits wide: a larger member shows its largest value.
    uint32_t size = header->unpackedSize > kLargestCellSize ? kLargestCellSize
                                                            : static_cast<uint32_t>(header->unpackedSize);
    EmitCellValue(in, &size);
    uint32_t modified = uint32_t{header->dosDate} << 16 | header->dosTime;
    if (modified == 0) modified = kUndatedDateTime;
    EmitCellValue(in, &modified);
    WriteTextCell(header->osName, static_cast<uint32_t>(std::strlen(header->osName)), in);
}

uint16_t RecordEntryOffset(uint32_t headerOffset, FilterInstance* in) {
    uint32_t index = in->resume.entryIndex;
    if (index < in->entryCount) {
        // A row skipped by a restored ResumePoint is learnt now; a row
        // recorded before keeps its offset.
        if (in->entryOffsets[index] == kUnknownPosition) in->entryOffsets[index] = headerOffset;
        in->resume.entryIndex = static_cast<uint16_t>(index + 1);
        return 0;
    }
    if (index >= kMaxRows) return 1;

    // A ResumePoint from another instance may name a row far past the
    // table: grow until that slot fits.
    uint32_t capacity = in->entryCapacity == 0 ? kEntryTableStartSlots : in->entryCapacity;
    while (index >= capacity) capacity *= 2;
    if (capacity != in->entryCapacity) {
        auto* grown = static_cast<uint32_t*>(HeapReallocate(in->entryOffsets, capacity * sizeof(uint32_t)));
        if (grown == nullptr) return 1;
        in->entryOffsets = grown;
        in->entryCapacity = capacity;
    }
    // Rows skipped by such a ResumePoint have no known header.
    for (uint32_t slot = in->entryCount; slot < index; ++slot) in->entryOffsets[slot] = kUnknownPosition;
    in->entryOffsets[index] = headerOffset;
    in->resume.entryIndex = static_cast<uint16_t>(index + 1);
    in->entryCount = in->resume.entryIndex;
    return 0;
}

int16_t ListMembers(FilterInstance* in, HostStream* stream) {
    in->readBuffer = in->headerBuffer;
    BindWorkBufferViews(in);
    in->errorFlag = 0;

    // A ResumePoint past the reach of a 32-bit position names no header.
    if (in->resume.resumeOffset == kUnknownPosition) return FailListing(in);
    in->streamPosition = in->resume.resumeOffset;
    SeekToPosition(stream, in->resume.resumeOffset);
    for (;;) {
        // A header whose own place is unknown cannot be found again, and
        // where the stream stands is no sign of the archive's end.
        in->headerStart = in->streamPosition;
        if (in->headerStart == kUnknownPosition) return FailListing(in);
        const HeaderParse parsed = ParseMemberHeader(in, &in->header, HeaderReadAhead::kWholeBaseHeader);
        if (parsed == HeaderParse::kEndOfArchive) {
            EmitBoundary(in, LZHF_BOUNDARY_SECTION_END);
            return EndListing(in, 0);
        }
        if (parsed != HeaderParse::kParsed) return FailListing(in);

        // Every step moves forward by at least a header, so the walk ends.
        // A next header at 4 GiB or beyond is out of a 32-bit stream's
        // reach, and so is one the stream did not land on: this member is
        // still listed, and the listing fails after it.
        uint64_t next = NextHeaderOffset(in->headerStart, &in->header);
        in->streamPosition = kUnknownPosition;
        if (next < kUnknownPosition) {
            SeekToPosition(stream, static_cast<uint32_t>(next));
            if (TellStream(stream) == next) in->streamPosition = static_cast<uint32_t>(next);
        }

        if (IsDirectoryEntry(&in->header)) continue;
        // A row the 16-bit entryIndex cannot number ends the listing before
        // any of it is written, the ResumePoint at its header, so that a
        // host can list on from there with a stream that starts at it.
        if (in->resume.entryIndex >= kMaxRows) {
            in->resume.resumeOffset = in->headerStart;
            return FailListing(in);
        }
        WriteListingRow(&in->header, in);
        in->resume.resumeOffset = in->streamPosition;
        if (RecordEntryOffset(in->headerStart, in) != 0) return FailListing(in);
        if (EmitBoundary(in, LZHF_BOUNDARY_RECORD) != 0) return EndListing(in, 0);
    }
}

}  // namespace lzhf
