// Opening an archive: file type, the first member header, the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

int16_t OpenArchive(FilterInstance* in, HostStream* stream, uint16_t fileTypeId, void* openRecord);
void CloseArchive(FilterInstance* in);

// Bytes of each work buffer, in the order of WorkBuffers.
inline constexpr std::size_t kWorkBufferBytes[] = {
    2 * kWindowBytes + kWindowSlackBytes,  // window: the history line of two windows
    kTreeNodes * sizeof(int16_t),          // nodeChild
    kTreeNodes * sizeof(uint16_t),         // nodeParent
    kLeafCodes * sizeof(uint16_t),         // leafNode
    kTreeNodes * sizeof(uint16_t),         // nodeWeight
    kPairSteps * sizeof(int16_t),          // pairSteps
    kOverflowNodes * sizeof(uint16_t),     // leftChild
    kOverflowNodes * sizeof(uint16_t),     // rightChild
    kSymbolLengths,
    kSymbolTableEntries * sizeof(uint32_t),  // symbolTable
    kPositionLengths,
    kPositionTableEntries * sizeof(uint32_t),  // positionTable
    kReadAheadBytes,
};

uint16_t AllocateBuffers(FilterInstance* in);
// What the scan of a self-extracting program's first bytes found.
enum class EmbeddedArchive : uint16_t {
    kNotFound,
    kFound,  // archiveStart holds the offset of its first header
};
EmbeddedArchive FindEmbeddedArchive(FilterInstance* in);

// Points the decoders' views at the work buffers for one listing or
// extraction call, and clears them again when the call ends.
void BindWorkBufferViews(FilterInstance* in);
void ReleaseWorkBufferViews(FilterInstance* in);

}  // namespace lzhf
