// Where each field of an LZH member header lies, level by level, the
// identifiers of the extended headers, and the format's own limits.  Every
// offset counts from the header's first byte; every number is
// little-endian.  Readers and writers of headers take their layout from
// here and nowhere else.
#pragma once

#include <cstdint>

namespace lzhf::format {

// Bytes 0..20 have the same place at every level.
inline constexpr uint32_t kHeaderSizeAt = 0;  // levels 0, 1: header bytes after byte 1; level 2: length, low byte
inline constexpr uint32_t kChecksumAt = 1;    // levels 0, 1: byte sum of the header after byte 1
inline constexpr uint32_t kMethodAt = 2;      // "-lh5-": '-' at 2, 'l' at 3, '-' at 6
inline constexpr uint32_t kMethodBytes = 5;
inline constexpr uint32_t kPackedSizeAt = 7;
inline constexpr uint32_t kOriginalSizeAt = 11;
inline constexpr uint32_t kTimeAt = 15;       // levels 0, 1: DOS time, then DOS date; levels 2, 3: UNIX time
inline constexpr uint32_t kAttributeAt = 19;  // levels 0, 1: DOS attributes; levels 2, 3: reserved, 0x20
inline constexpr uint32_t kLevelAt = 20;
inline constexpr uint32_t kLevelBytes = kLevelAt + 1;  // what the level is told from

// Levels 0 and 1: the name, then what the header size less the name
// length (the tail) says follows it.
inline constexpr uint32_t kNameLengthAt = 21;
inline constexpr uint32_t kNameAt = 22;
// Tails, counted as headerSize - nameLength: each adds a field after the name.
inline constexpr int32_t kTailNoCrc = 20;        // nothing after the name
inline constexpr int32_t kTailCrc = 22;          // the data CRC
inline constexpr int32_t kTailOsByte = 23;       // the CRC, then the OS byte (level 0: the extension area's first byte)
inline constexpr int32_t kTailLevel1Chain = 25;  // level 1: ..., then the first extended size as the last two bytes
inline constexpr uint32_t kTailCrcAt = 0;        // from kNameAt + nameLength
inline constexpr uint32_t kTailOsAt = 2;         // from kNameAt + nameLength; a level-0 extension area starts here

// Level-0 extension areas, from the OS byte on: a UNIX area is 'U', a minor
// version, a UNIX time, mode, uid and gid; an OS-9/68k area has a second
// time before its permission word, uid and gid.  The last six bytes of
// both are those three.
inline constexpr uint32_t kUnixAreaBytes = 12;
inline constexpr uint32_t kOs68kAreaBytes = 16;
inline constexpr uint32_t kAreaMinorVersionAt = 1;
inline constexpr uint32_t kAreaTimeAt = 2;
inline constexpr uint32_t kAreaOwnerBytes = 6;  // mode (or permission word), uid, gid: the area's end

// Level 2: a 16-bit total length at bytes 0..1.
inline constexpr uint32_t kLevel2LengthAt = 0;
inline constexpr uint32_t kLevel2CrcAt = 21;
inline constexpr uint32_t kLevel2OsAt = 23;
inline constexpr uint32_t kLevel2FirstSizeAt = 24;
inline constexpr uint32_t kLevel2FixedBytes = 26;  // the first extended header follows

// Level 3: bytes 0..1 hold the width of every size field, 4; 32-bit sizes.
inline constexpr uint32_t kLevel3WordAt = 0;
inline constexpr uint16_t kLevel3Word = 4;
inline constexpr uint32_t kLevel3CrcAt = 21;
inline constexpr uint32_t kLevel3OsAt = 23;
inline constexpr uint32_t kLevel3TotalAt = 24;  // header bytes before the data, extended headers included
inline constexpr uint32_t kLevel3FirstSizeAt = 28;
inline constexpr uint32_t kLevel3FixedBytes = 32;
inline constexpr uint32_t kLevel3LargestHeader = 65536;

inline constexpr uint8_t kHighestLevel = 3;
// A zero where a header's byte 0 would be ends the archive.
inline constexpr uint8_t kEndMark = 0;

// An extended header is its identifier, its data, and the size of the next
// one (2 bytes at levels 1 and 2, 4 at level 3; 0 ends the chain).  Its own
// size, given by the one before it, counts all three.
enum ExtendedId : uint8_t {
    kExtHeaderCrc = 0x00,      // CRC-16 of the whole header, its own two bytes taken as zeros
    kExtFileName = 0x01,       // the file name, in the archive's code page
    kExtDirectory = 0x02,      // the directory, kStoredSeparator between its parts
    kExtDosAttributes = 0x40,  // 16 bits
    kExtSizes = 0x42,          // 64-bit packed and original sizes, in place of the base header's
    kExtWideFileName = 0x44,   // the file name in UTF-16LE
    kExtWideDirectory = 0x45,  // the directory in UTF-16LE, kWideSeparator between its parts
    kExtCodePage = 0x46,       // 32 bits: the code page of the 8-bit names
    kExtUnixMode = 0x50,       // 16 bits (for OS-9/68k, its permission word)
    kExtUnixOwner = 0x51,      // gid, then uid, 16 bits each
    kExtGroupName = 0x52,
    kExtUserName = 0x53,
    kExtUnixTime = 0x54,  // 32 bits
};

// The smallest data of the extended headers that carry a number.
inline constexpr uint32_t kHeaderCrcBytes = 2;
inline constexpr uint32_t kDosAttributesBytes = 2;
inline constexpr uint32_t kSizesBytes = 16;
inline constexpr uint32_t kCodePageBytes = 4;
inline constexpr uint32_t kUnixModeBytes = 2;
inline constexpr uint32_t kUnixOwnerBytes = 4;
inline constexpr uint32_t kUnixTimeBytes = 4;

}  // namespace lzhf::format
