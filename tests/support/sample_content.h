// Contents that writing tests pack and read back: the kinds an encoder
// must get right (nothing, one byte, one whole window, bytes that do not
// compress, long runs, text, and a mix of them that crosses buffer and
// block boundaries), made from a fixed seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

using Content = std::vector<uint8_t>;

inline uint32_t Draw(std::minstd_rand& random) { return static_cast<uint32_t>(random()); }

inline Content RandomBytes(size_t size, uint32_t seed) {
    std::minstd_rand random(seed);
    Content b(size);
    for (uint8_t& byte : b) byte = static_cast<uint8_t>(random());
    return b;
}

// Words of a small vocabulary, common ones far more often, in lines.
inline Content TextBytes(size_t size, uint32_t seed) {
    static const char* const kSyllables[] = {"ka",  "to", "ri", "ne", "mo", "sa", "the", "and", "ion", "ver",
                                             "sch", "qu", "st", "re", "en", "ar", "ph",  "oo",  "lu",  "de"};
    std::minstd_rand random(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 800; ++i) {
        std::string word;
        const int syllables = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < syllables; ++k) word += kSyllables[random() % 20];
        words.push_back(word);
    }
    Content b;
    while (b.size() < size) {
        const uint32_t rank = static_cast<uint32_t>(random() % 800) * static_cast<uint32_t>(random() % 800) / 800;
        const std::string& word = words[rank];
        b.insert(b.end(), word.begin(), word.end());
        b.push_back(random() % 12 == 0 ? '\n' : ' ');
    }
    b.resize(size);
    return b;
}

// Runs of one byte, of two alternating bytes and of zeros, of many lengths.
inline Content RunBytes(size_t size, uint32_t seed) {
    std::minstd_rand random(seed);
    Content b;
    while (b.size() < size) {
        const size_t length = 1 + random() % (random() % 4 == 0 ? 100000 : 300);
        const auto a = static_cast<uint8_t>(random());
        const auto c = static_cast<uint8_t>(random());
        const bool pair = random() % 3 == 0;
        for (size_t i = 0; i < length; ++i) b.push_back(pair && (i & 1) != 0 ? c : a);
    }
    b.resize(size);
    return b;
}

// Text, random bytes, runs and fixed-size records by turns, with a repeat
// of something earlier now and then.
inline Content MixedBytes(size_t size, uint32_t seed) {
    std::minstd_rand random(seed);
    Content b;
    while (b.size() < size) {
        const size_t part = 1024 + random() % (96 * 1024);
        Content piece;
        switch (random() % 5) {
            case 0: piece = RandomBytes(part, Draw(random)); break;
            case 1: piece = RunBytes(part, Draw(random)); break;
            case 2:
                for (uint32_t id = Draw(random); piece.size() < part; id += 1 + Draw(random) % 3) {
                    for (int k = 0; k < 4; ++k) piece.push_back(static_cast<uint8_t>(id >> (8 * k)));
                    piece.push_back(static_cast<uint8_t>(random() % 8));
                    piece.insert(piece.end(), {'n', 'a', 'm', 'e', 0, 0, 0});
                }
                break;
            case 3:
                if (b.size() > part) {
                    const size_t from = random() % (b.size() - part);
                    piece.assign(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + part));
                    break;
                }
                [[fallthrough]];
            default: piece = TextBytes(part, Draw(random)); break;
        }
        b.insert(b.end(), piece.begin(), piece.end());
    }
    b.resize(size);
    return b;
}

}  // namespace testing_support
