// Packed data is a string of bits, most significant bit of each byte
// first, as the decoders read it.  Bits wait in a 64-bit word and leave in
// 32-bit steps; the caller sees that the buffer has room (WriteBlock
// reserves a block's worst case before it starts).
#pragma once

#include <cstdint>

namespace lzhf {

class BitWriter {
public:
    BitWriter() = default;
    explicit BitWriter(uint8_t* out) : next_(out) {}

    // Appends the low `count` bits of value, count at most 32; the bits of
    // value above them must be zero.
    void Put(uint32_t value, uint32_t count) {
        bits_ = bits_ << count | value;
        pending_ += count;
        if (pending_ >= 32) {
            pending_ -= 32;
            const auto word = static_cast<uint32_t>(bits_ >> pending_);
            next_[0] = static_cast<uint8_t>(word >> 24);
            next_[1] = static_cast<uint8_t>(word >> 16);
            next_[2] = static_cast<uint8_t>(word >> 8);
            next_[3] = static_cast<uint8_t>(word);
            next_ += 4;
        }
    }

    // Writes out the whole bytes waiting; up to 7 bits stay.
    void FlushBytes() {
        while (pending_ >= 8) {
            pending_ -= 8;
            *next_++ = static_cast<uint8_t>(bits_ >> pending_);
        }
    }

    // Ends the data: the last byte is filled up with zero bits.
    void Pad() {
        FlushBytes();
        if (pending_ > 0) Put(0, 8 - pending_);
        FlushBytes();
    }

    uint8_t* next() const { return next_; }
    // Bits written past the last whole byte.
    uint32_t phase() const { return pending_ % 8; }
    // Starts again at `out` with the waiting bits kept (after the bytes
    // before next() were handed out).
    void Rewind(uint8_t* out) { next_ = out; }

private:
    uint64_t bits_ = 0;     // the waiting bits are its low `pending_` ones
    uint32_t pending_ = 0;  // below 32 between calls
    uint8_t* next_ = nullptr;
};

}  // namespace lzhf
