// White-box fixture for decoders: an instance whose work buffers are
// allocated and bound, reading packed data from an in-memory stream.
#pragma once

#include <vector>

#include "../../catalogue/open.h"
#include "instance.h"
#include "lzhfilter.h"
#include "memory_stream.h"

namespace fixture {

// An opened instance reading `packed` as a member's data of packedSize bytes.
struct DecoderInstance {
    testing_support::MemoryStream stream;
    lzhf::FilterInstance* in;

    explicit DecoderInstance(std::vector<uint8_t> packed, uint32_t packedSize)
        : stream(std::move(packed)), in(static_cast<lzhf::FilterInstance*>(VwAllocProc())) {
        lzhf::AllocateBuffers(in);
        lzhf::BindWorkBufferViews(in);
        in->hostStream = &stream.ops;
        in->compressedLeft = packedSize;
    }
    explicit DecoderInstance(std::vector<uint8_t> packed)
        : DecoderInstance(packed, static_cast<uint32_t>(packed.size())) {}
    ~DecoderInstance() {
        VwStreamClose(nullptr, in);
        VwFreeProc(in);
    }
    DecoderInstance(const DecoderInstance&) = delete;
    DecoderInstance& operator=(const DecoderInstance&) = delete;
};

}  // namespace fixture
