// The encoder's code lengths: never above 16 bits, a complete code, and as
// small in total as an unlimited Huffman code wherever that one fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "encode/huffman.h"

namespace {

// The total size of the unlimited Huffman code, and its longest code.
std::pair<uint64_t, uint32_t> UnlimitedHuffman(const std::vector<uint32_t>& frequency) {
    using Node = std::pair<uint64_t, uint32_t>;  // weight, depth of its deepest leaf
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (uint32_t f : frequency)
        if (f != 0) queue.push({f, 0});
    uint64_t total = 0;
    uint32_t deepest = 0;
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        total += a.first + b.first;  // every leaf below goes one deeper
        deepest = std::max(a.second, b.second) + 1;
        queue.push({a.first + b.first, deepest});
    }
    return {total, deepest};
}

struct Measured {
    uint64_t total = 0;
    uint32_t longest = 0;
    double kraft = 0;
};

Measured Measure(const std::vector<uint32_t>& frequency, const lzhf::HuffmanCode& code) {
    Measured m;
    for (size_t s = 0; s < frequency.size(); ++s) {
        EXPECT_EQ(code.length[s] != 0, frequency[s] != 0) << "symbol " << s;
        m.total += uint64_t{frequency[s]} * code.length[s];
        m.longest = std::max<uint32_t>(m.longest, code.length[s]);
        if (code.length[s] != 0) m.kraft += 1.0 / double(1u << code.length[s]);
    }
    return m;
}

TEST(HuffmanCode, LengthsAreCompleteOptimalAndAtMostSixteenBits) {
    std::mt19937 random(3);
    std::vector<std::vector<uint32_t>> cases;
    std::vector<uint32_t> fibonacci(510, 0);  // would need 29 bits unlimited
    for (uint32_t a = 1, b = 1, s = 0; s < 30; ++s, b += a, a = b - a) fibonacci[s * 17] = a;
    cases.push_back(fibonacci);
    cases.push_back({5, 0, 0, 9});
    for (int n : {19, 17, 510}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint32_t> f(static_cast<size_t>(n), 0);
            for (uint32_t& x : f) x = random() % 3 == 0 ? 0 : uint32_t(1 + random() % (trial % 2 ? 100000 : 30));
            f[0] = std::max(f[0], 1u);
            f[1] = std::max(f[1], 1u);
            cases.push_back(f);
        }
    }
    for (const std::vector<uint32_t>& f : cases) {
        lzhf::HuffmanCode code;
        lzhf::BuildHuffmanCode(f.data(), uint32_t(f.size()), code);
        const Measured m = Measure(f, code);
        const auto [unlimited, deepest] = UnlimitedHuffman(f);
        EXPECT_LE(m.longest, 16u);
        EXPECT_DOUBLE_EQ(m.kraft, 1.0);
        if (deepest <= 16) {
            EXPECT_EQ(m.total, unlimited);
        } else {
            EXPECT_GT(m.total, unlimited);
        }
    }
}

// Codes are canonical, as the decoders assign them: in order of length,
// then of symbol, each the one before plus 1, shifted by the growth in
// length; the first is all zeros.
TEST(HuffmanCode, CodesAreCanonical) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<uint32_t> f(510, 0);
        for (uint32_t& x : f) x = random() % 4 == 0 ? uint32_t(1 + random() % 1000) : 0;
        f[7] = 1;
        f[9] = 1;
        lzhf::HuffmanCode code;
        lzhf::BuildHuffmanCode(f.data(), uint32_t(f.size()), code);
        uint32_t expected = 0, previousLength = 0;
        bool first = true;
        for (uint32_t length = 1; length <= 16; ++length) {
            for (size_t s = 0; s < f.size(); ++s) {
                if (code.length[s] != length) continue;
                expected = first ? 0 : (expected + 1) << (length - previousLength);
                first = false;
                previousLength = length;
                EXPECT_EQ(code.code[s], expected) << "symbol " << s;
            }
        }
    }
}

TEST(HuffmanCode, ALoneSymbolHasNoBits) {
    const std::vector<uint32_t> f = {0, 0, 7, 0};
    lzhf::HuffmanCode code;
    lzhf::BuildHuffmanCode(f.data(), uint32_t(f.size()), code);
    EXPECT_EQ(code.used, 1u);
    EXPECT_EQ(code.single, 2u);
    EXPECT_EQ(code.length[2], 0);
}

}  // namespace
