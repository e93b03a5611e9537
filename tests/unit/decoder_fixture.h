// White-box fixtures: an in-memory HostStream and an instance whose work
// buffers are allocated and bound, standing at the start of packed data.
#pragma once

#include <cstring>
#include <vector>

#include "../../catalogue/open.h"
#include "instance.h"
#include "lzhfilter.h"

namespace fixture {

struct BufferStream {
    HostStream ops{};
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    int reads = 0;

    explicit BufferStream(std::vector<uint8_t> content) : bytes(std::move(content)) {
        ops.read = Read;
        ops.seek = Seek;
        ops.tell = Tell;
    }

    static BufferStream* Of(HostStream* s) { return reinterpret_cast<BufferStream*>(s); }

    static int32_t Read(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
        BufferStream* b = Of(s);
        ++b->reads;
        uint32_t available = b->position < b->bytes.size() ? static_cast<uint32_t>(b->bytes.size()) - b->position : 0;
        uint32_t n = count < available ? count : available;
        if (n) std::memcpy(buffer, b->bytes.data() + b->position, n);
        b->position += n;
        *countRead = n;
        return 0;
    }
    static int32_t Seek(HostStream* s, int16_t origin, int32_t offset) {
        BufferStream* b = Of(s);
        b->position = origin == 0 ? static_cast<uint32_t>(offset) : b->position + static_cast<uint32_t>(offset);
        return 0;
    }
    static int32_t Tell(HostStream* s, uint32_t* position) {
        *position = Of(s)->position;
        return 0;
    }
};
static_assert(offsetof(BufferStream, ops) == 0);

// An opened instance reading `packed` as a member's data of packedSize bytes.
struct DecoderInstance {
    BufferStream stream;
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
