// The input behind tests/data/adaptive: alternating runs of skewed random
// bytes (many literals, so many symbols per packed byte) and text made of a
// small vocabulary (matches of every length and distance).  A fixed seed
// makes it the same on every run, so the archives made from it need no
// stored copy of their contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

class Xorshift {
public:
    explicit Xorshift(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t state_;
};

inline std::vector<uint8_t> MixedSample(size_t size, uint32_t seed = 6) {
    Xorshift random(seed);
    std::vector<std::string> words(400);
    for (std::string& word : words) {
        size_t letters = 2 + random.Below(6);
        for (size_t i = 0; i < letters; ++i) word.push_back("etaoinshrdlucmfwyp"[random.Below(18)]);
    }
    static const char* const kSeparators[] = {" ", " ", " ", ", ", ".\n"};

    std::vector<uint8_t> out;
    while (out.size() < size) {
        for (uint32_t n = 500 + random.Below(2500); n > 0; --n) {
            // Roughly geometric: low byte values are far more frequent.
            uint32_t value = 0;
            while (value < 255 && random.Below(12) != 0) ++value;
            out.push_back(static_cast<uint8_t>(value));
        }
        for (uint32_t n = 500 + random.Below(2500); n > 0;) {
            // Early words of the vocabulary are far more frequent.
            const std::string& word = words[random.Below(1 + random.Below(400))];
            std::string piece = word + kSeparators[random.Below(5)];
            for (char c : piece) out.push_back(static_cast<uint8_t>(c));
            n = piece.size() < n ? n - static_cast<uint32_t>(piece.size()) : 0;
        }
    }
    out.resize(size);
    return out;
}

}  // namespace sample
