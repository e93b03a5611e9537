// The member header grammar of levels 0 to 3, read once for every reader.
//
// ReadHeader reads one header from bytes the caller fetches for it: the
// filter from its host stream, a tool from a file.  It asks for the bytes
// through the level byte, then the rest of the fixed part (for levels 0
// and 1 the whole base header), then each extended header of the chain
// where the one before it says it is, and only for a header that stores a
// CRC, with the checks asked for, all of it once more.  Bytes the input does not
// hold read as zeros, so a header cut short is judged the same way by every
// reader: a cut fixed part is the input's end, a cut chain ends where the
// zeros say.  Where the caller's record is smaller than the header (a name
// longer than its buffer), the caller's capacity decides and nothing else.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "layout.h"
#include "path.h"

namespace lzhf::format {

// PMarc's level-0 headers, whose extension area is a comment.
inline bool IsPmarcMethod(ByteView bytes) { return bytes.At(kMethodAt + 1) == 'p' && bytes.At(kMethodAt + 2) == 'm'; }

// True when bytes 0..20 look like a member header: "-l??-" at bytes 2..6
// with a level of 0 to 2, or 3 with the level-3 word 4 at bytes 0..1; or a
// PMarc "-pm?-" at level 0 ("-pms-" marks a PMarc self-extractor's stub).
// Searches test it at every place they look, so it is inline.
inline bool HasMemberSignature(ByteView bytes) {
    if (bytes.At(kMethodAt) != '-' || bytes.At(kMethodAt + kMethodBytes - 1) != '-') return false;
    const uint8_t level = bytes.At(kLevelAt);
    if (bytes.At(kMethodAt + 1) == 'l') return level <= 2 || (level == 3 && bytes.Le16(kLevel3WordAt) == kLevel3Word);
    return IsPmarcMethod(bytes) && bytes.At(kMethodAt + 3) != 's' && level == 0;
}

enum class HeaderResult : uint8_t {
    kHeader,      // a header; its chain may have been cut short (HeaderFields::cutShort)
    kNotAHeader,  // bytes no archiver writes as a header
    kEnd,         // the archive ends here: an end mark, or no byte at all
    kCutShort,    // the input ends inside the header's fixed part
};

// Everything the grammar reads of one header, in full width.  Callers copy
// what they keep into records of their own.
struct HeaderFields {
    uint8_t level;
    uint8_t sizeByte;  // byte 0
    uint8_t checksum;  // byte 1: levels 0 and 1 store their byte sum there
    char method[kMethodBytes];
    uint8_t attribute;    // byte 19
    uint8_t nameLength;   // levels 0 and 1
    uint32_t timeField;   // bytes 15..18: levels 0, 1 a DOS date and time, levels 2, 3 a UNIX time
    uint64_t packedSize;  // as stored, or from 0x42; level 1 counts its extended headers in it, unless 0x42 gave it
    uint64_t originalSize;
    uint16_t dataCrc;
    bool hasDataCrc;
    uint8_t osId;   // the OS byte as stored; 0 where the header has none
    bool unixArea;  // a level-0 extension area read as UNIX's, whatever its first byte
    uint8_t unixMinorVersion;
    uint32_t unixTime;  // from a level-0 extension area or 0x54
    bool hasUnixTime;
    uint16_t unixMode;  // from a UNIX extension area or 0x50 (for OS-9/68k its permission word)
    bool hasUnixMode;   // and a UNIX mode it is
    uint16_t uid, gid;  // also an OS-9/68k area's, which are no UNIX owner
    bool hasOwner;
    uint16_t dosAttributes;  // levels 0, 1: byte 19; 0x40 in its place
    bool hasDosAttributes;
    uint32_t codePage;
    bool hasCodePage;
    bool hasWideSizes;         // 0x42 replaced the base header's sizes
    uint16_t chainSizeSum;     // levels 1, 2: the extended headers' sizes added in 16 bits
    bool shortExtendedHeader;  // the chain ended at a size too small for its own fields
    uint64_t statedLength;     // levels 0, 1: 2 + headerSize; level 2: bytes 0..1; level 3: its total
    uint64_t chainEnd;         // the end of the extended headers (of the base header where none)
    uint64_t dataOffset;       // where the member's data starts, from the header's first byte
    uint64_t dataSize;         // bytes of data from there on
    bool cutShort;             // the input ended inside the header; the bytes it lacks read as zeros

    // The header's own checks, read when HeaderSource::checks asks for them.
    uint8_t computedChecksum;  // levels 0, 1: the sum of bytes 2 .. 2 + headerSize
    bool hasHeaderCrc;         // an extended header 0x00 whose whole header was there to check
    uint16_t storedHeaderCrc, computedHeaderCrc;
};

// Where ReadHeader gets the header's bytes.
struct HeaderSource {
    // Answers where the bytes [at, at + count) of the header (counted from
    // its first byte) are and sets *delivered to how many bytes from `at`
    // on it holds there: `count` or more, fewer only where the input ends.
    // Null when the caller cannot hold them.  Bytes it answered before need
    // not stay; the grammar takes what it can from the bytes it holds
    // before it asks again.
    const uint8_t* (*fetch)(void* context, uint64_t at, uint32_t count, uint32_t* delivered);
    void* context;
    bool checks;  // compute the level-0/1 byte sum and the header CRC
};

// Reads the header the source holds.  *texts (whose buffers the caller
// gives) receives its names and other texts.
HeaderResult ReadHeader(const HeaderSource& source, HeaderFields* fields, HeaderTexts* texts);

// Where the header's bytes end, counted from its first byte: past its
// chain, and past a level-2/3 header's stated length.
uint64_t HeaderEnd(const HeaderFields& fields);

// The DOS date and time of the header: as stored at levels 0 and 1, the
// UNIX time made DOS (in UTC) at levels 2 and 3.
uint32_t DosDateTimeOf(const HeaderFields& fields);

// The exact modification time a header states, if any: an extended or
// extension-area UNIX time first, else a level-2/3 header's own.
bool ExactUnixTimeOf(const HeaderFields& fields, uint32_t* unixTime);

// The system as the filter's listing names it ("MSDOS", "UNIX", "Unknown").
const char* ListedSystemOf(const HeaderFields& fields);

// A directory entry: its path names a directory and it has no data.  The
// filter lists no row for it; a member with data is listed whatever its
// path ends in.
bool IsDirectoryEntry(bool pathEndsInSeparator, uint64_t dataSize, uint64_t originalSize);

}  // namespace lzhf::format
