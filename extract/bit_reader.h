// The bit reader: the member's packed bytes as a string of bits, most
// significant bit first.  It lives in the window loop's locals for one
// member; decoders take it by reference.
//
// Packed bytes come from the instance's read-ahead buffer, which is filled
// from the host in blocks, never past the member's data (compressedLeft).
// `bits` holds the next `count` bits at its top; a refill tops it up to at
// least 56.  Once the data is used up the string goes on with zero bits, so
// that a lookahead may peek past the end; those bits are counted in
// `zeroBits`, and consuming any of them means the data was cut short: the
// member is damaged (Failed).  A decoder that finds damage calls Fail.
#pragma once

#include <cstdint>
#include <cstring>

namespace lzhf {

struct FilterInstance;

struct BitReader {
    uint64_t bits;
    uint32_t count;       // valid bits at the top of `bits`
    uint32_t zeroBits;    // of those, the zero bits after the data
    const uint8_t* next;  // unread bytes of the read-ahead buffer
    const uint8_t* end;
    FilterInstance* in;  // whose host stream and buffer feed the refill

    static constexpr uint32_t kRefilled = 56;  // bits in view after a refill
    static constexpr uint32_t kFailed = 0x80000000u;

    // Tops `bits` up to at least kRefilled bits.
    void Refill() {
        if (count >= kRefilled) return;
        if (end - next >= 8) {
            RefillWord();
            return;
        }
        // Through a copy, so that the reader itself never has its address
        // taken and can live in registers.
        BitReader copy = *this;
        copy.RefillSlowly();
        *this = copy;
    }

    // Refill for callers that know 8 unread bytes remain in the buffer.
    // Every refill leaves at most 63 bits, so the shift below stays in
    // range and `next` moves by 0 to 7 bytes.
    void RefillWord() {
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= __builtin_bswap64(word) >> count;
        next += (63 - count) >> 3;
        count |= kRefilled;
    }

    // The next n (0 to 32) bits, not consumed.  The caller has made sure
    // that n bits are in view.
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>((bits >> 1) >> (63 - n)); }
    void Skip(uint32_t n) {
        bits <<= n;
        count -= n;
    }
    uint32_t Take(uint32_t n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    // Take for paths that do not refill first (headers, rare codes).
    uint32_t TakeRefilled(uint32_t n) {
        Refill();
        return Take(n);
    }

    // Fast loops consume whole table entries, whose low byte is the count
    // of bits their code takes: they subtract the entry, and only count's
    // low byte then means anything, until EndEntries.  Their refill takes
    // 8 unread bytes in the buffer and needs only that byte.
    void SkipEntry(uint32_t entry) {
        bits <<= entry & 63;
        count -= entry;
    }
    void RefillEntries() {
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= __builtin_bswap64(word) >> (count & 63);
        next += 7 - ((count >> 3) & 7);
        count |= kRefilled;
    }
    void EndEntries() { count &= 0xFF; }

    bool Failed() const { return count < zeroBits; }
    void Fail() { zeroBits = kFailed; }

    void RefillSlowly();
};

// Starts the string at the member's data: compressedLeft is its length.
BitReader StartBits(FilterInstance* in);

}  // namespace lzhf
