// Header bytes as the grammar reads them: little-endian fields of a span
// whose bytes past its end read as zeros.  A header cut short by the end
// of its input is read exactly so, which is what lets every check fall
// where it would on a stream that delivered zeros.
#pragma once

#include <cstdint>

namespace lzhf::format {

struct ByteView {
    const uint8_t* bytes;
    uint32_t size;  // bytes that exist from `bytes` on

    uint8_t At(uint32_t at) const { return at < size ? bytes[at] : uint8_t{0}; }
    uint16_t Le16(uint32_t at) const { return static_cast<uint16_t>(At(at) | At(at + 1) << 8); }
    uint32_t Le32(uint32_t at) const { return uint32_t{Le16(at)} | uint32_t{Le16(at + 2)} << 16; }
    uint64_t Le64(uint32_t at) const { return uint64_t{Le32(at)} | uint64_t{Le32(at + 4)} << 32; }
    // The view of `count` bytes from `at`, as far as they exist.
    ByteView From(uint32_t at, uint32_t count) const {
        if (at >= size) return {bytes, 0};
        return {bytes + at, size - at < count ? size - at : count};
    }
};

}  // namespace lzhf::format
