// Opening an archive: file type, the first member header, the buffers.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

int16_t OpenArchive(FilterInstance* in, HostStream* stream, uint16_t fileTypeId, void* openRecord);
void CloseArchive(FilterInstance* in);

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
