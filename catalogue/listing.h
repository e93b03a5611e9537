// The archive listing: the "Archive Section", one row per member, and the
// table of header offsets that extraction reads.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

int16_t DeclareArchiveSection(FilterInstance* in);

// Lists members from the ResumePoint until the host asks to stop at a row
// boundary (0), the archive ends (0) or the listing fails (1).  Past row
// 65,535, which the 16-bit entryIndex cannot number, it fails before the
// row, its ResumePoint naming that member's header.
//
// entryOffsets[i], i < entryCount, is the stream offset of row i's header,
// or kUnknownPosition for a row whose header offset is not known: the rows
// skipped when a ResumePoint from another instance resumes past entryCount.
int16_t ListMembers(FilterInstance* in, HostStream* stream);

// One row: name, size, modified, type.
void WriteListingRow(const MemberHeader* header, FilterInstance* in);

// OpenTextCell, one EmitCharacter per byte-pair code, EmitSpecial(13); a
// text of more than 256 bytes emits nothing.
void WriteTextCell(const char* text, uint32_t length, FilterInstance* in);

// Records headerOffset for row entryIndex and advances it; answers 1 when
// the table cannot hold the row.
uint16_t RecordEntryOffset(uint32_t headerOffset, FilterInstance* in);

}  // namespace lzhf
