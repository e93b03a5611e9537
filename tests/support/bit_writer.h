// Builds packed data bit by bit, most significant bit first, for decoder
// tests that need exact codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

class BitWriter {
public:
    // The low `count` (at most 32) bits of value, highest first.
    BitWriter& Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1);
        return *this;
    }
    // A string of '0' and '1'; any other character (a space) is skipped.
    BitWriter& Put(const std::string& bits) {
        for (char c : bits)
            if (c == '0' || c == '1') PutBit(c == '1');
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return bytes_; }
    size_t BitCount() const { return bits_; }

private:
    void PutBit(bool bit) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (bits_ % 8)));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

}  // namespace fixture
