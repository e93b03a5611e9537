// The per-archive instance record.  Every piece of filter state lives here;
// the host holds only its address.  Each group of fields names the unit that
// owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzhfilter.h"

namespace lzhf {

// Sizes of the buffers allocated at open (catalogue/open.cpp).
inline constexpr uint32_t kEntryTableStartSlots = 64;
inline constexpr uint32_t kHeaderBufferBytes = 8192;
inline constexpr uint32_t kWindowBytes = 65536;             // the largest window, 16 bits
inline constexpr uint32_t kWindowSlackBytes = 1024;         // after the history line: a run's spill (extract/family.h)
inline constexpr uint32_t kTreeNodes = 884;                 // adaptive-tree nodes
inline constexpr uint32_t kLeafCodes = 442;                 // 314 symbol leaves + 128 position leaves
inline constexpr uint32_t kPairSteps = 2 * kTreeNodes + 4;  // four per pair of sibling nodes
inline constexpr uint32_t kOverflowNodes = 1019;            // leftChild/rightChild entries
inline constexpr uint32_t kSymbolLengths = 510;
inline constexpr uint32_t kSymbolTableBits = 11;
inline constexpr uint32_t kSymbolTableEntries = 1u << kSymbolTableBits;
inline constexpr uint32_t kPositionLengths = 128;
inline constexpr uint32_t kPositionTableBits = 8;
inline constexpr uint32_t kPositionTableEntries = 1u << kPositionTableBits;
inline constexpr uint32_t kReadAheadBytes = 16384;  // packed bytes fetched per host read

inline constexpr uint16_t kRoutineSlots = 124;  // ids 0..123; 0, 119, 120 refused
inline constexpr uint32_t kUnknownPosition = 0xFFFFFFFFu;

// The only state a host may copy out and back (VwGetData / VwSetData).
struct ResumePoint {
    uint32_t resumeOffset;      // listing: header where the next VwStreamRead starts
    uint16_t entryIndex;        // listing: rows listed before resumeOffset
    uint16_t blockSymbolsLeft;  // -lh3- decoder: symbols left in its block
};
static_assert(sizeof(ResumePoint) == LZHF_RESUME_POINT_SIZE);

// The parsed header of the member last read (catalogue/header.cpp).
struct MemberHeader {
    uint8_t headerSize;      // byte 0
    uint8_t headerChecksum;  // byte 1
    char method[6];          // bytes 2..6 and a zero
    uint16_t methodIndex;    // MethodTable row, filled by the extraction driver
    uint64_t packedSize;     // as stored: level 1 counts its extended headers in it
    uint64_t unpackedSize;
    uint16_t dosTime;
    uint16_t dosDate;
    uint8_t attribute;
    uint8_t level;
    uint8_t nameLength;
    char name[257];  // backslash-separated path, zero-terminated
    uint16_t dataCrc;
    uint8_t hasDataCrc;  // 1 when the header stores dataCrc
    char osName[8];
    uint8_t osId;  // the OS identifier byte as stored; 0 when the header has none
    uint16_t extendedSize;
    uint8_t unixMinorVersion;
    uint32_t unixTime;
    uint16_t unixMode;
    uint16_t unixUid;
    uint16_t unixGid;
    uint32_t dataOffset;          // bytes from the header's first byte to the member's data
    uint64_t dataSize;            // bytes of member data from dataOffset on
    uint8_t hasWideSizes;         // 1 when 64-bit sizes replaced the base header's
    uint8_t pathEndsInSeparator;  // the whole stored path, before it was cut, names a directory
};

// The thirteen decoder buffers, in allocation order.  The instance holds
// them twice: as allocated, and as the views a listing or extraction call
// binds for its duration.
struct WorkBuffers {
    uint8_t* window;           // 2 * kWindowBytes + kWindowSlackBytes (the history line)
    int16_t* nodeChild;        // kTreeNodes
    uint16_t* nodeParent;      // kTreeNodes
    uint16_t* leafNode;        // kLeafCodes
    uint16_t* nodeWeight;      // kTreeNodes
    int16_t* pairSteps;        // kPairSteps (extract/adaptive_huffman.cpp)
    uint16_t* leftChild;       // kOverflowNodes
    uint16_t* rightChild;      // kOverflowNodes
    uint8_t* symbolLengths;    // kSymbolLengths
    uint32_t* symbolTable;     // kSymbolTableEntries (extract/code_table.h entries)
    uint8_t* positionLengths;  // kPositionLengths
    uint32_t* positionTable;   // kPositionTableEntries
    uint8_t* readAhead;        // kReadAheadBytes of packed data (extract/bit_reader.cpp)
};

struct FilterInstance {
    ResumePoint resume;  // entry/entry_points.cpp, catalogue/listing.cpp

    // extract/driver.cpp
    ProgressCallback progressCallback;
    void* progressUser;
    uint16_t errorFlag;  // failure of the current operation (all units set it)

    uint8_t* headerBuffer;  // catalogue/open.cpp

    // catalogue/listing.cpp: the offsets of listed members' headers
    uint32_t* entryOffsets;
    uint32_t entryCapacity;
    uint16_t entryCount;

    uint32_t streamPosition;  // catalogue/listing.cpp, extract/: last known stream position
    uint32_t archiveStart;    // catalogue/open.cpp

    MemberHeader header;  // catalogue/header.cpp
    // catalogue/header.cpp: the parse's place, in bytes from the header's first byte
    uint32_t headerBytesRead;  // stream bytes consumed so far
    uint8_t headerCutShort;    // the stream ended inside the header

    uint32_t headerStart;  // catalogue/listing.cpp

    // extract/driver.cpp, extract/delivery.cpp: the member being extracted
    uint8_t* readBuffer;  // header reads (catalogue/header.cpp)
    uint16_t chunkSize;   // stored-copy pieces
    ExtractSink* extractSink;
    uint16_t deliveredCrc;    // CRC-16 of the bytes handed to the sink
    uint64_t deliveredCount;  // bytes handed to the sink for this member
    uint64_t compressedLeft;  // member data not yet read from the stream
    uint8_t* largeWindow;     // -lhx-'s ring and slack: allocated at its first member, released at close

    uint32_t openValue;      // catalogue/open.cpp
    HostStream* hostStream;  // catalogue/open.cpp, extract/driver.cpp

    WorkBuffers workBuffers;  // catalogue/open.cpp
    WorkBuffers views;        // bound by listing and extraction calls

    void* routines[kRoutineSlots];  // interface/output_routines.cpp; null = do-nothing
    void* userValue1;
    void* userValue2;
    FilterInstance* selfAddress;
};

}  // namespace lzhf
