// White-box fixture for the block-Huffman family: the methods it serves,
// and a member decoded the way the window loop does, into a plain vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../extract/block_huffman.h"
#include "decoder_fixture.h"

namespace block_fixture {

using BlockRun = fixture::FamilyRun<lzhf::BlockHuffmanFamily>;

struct Method {
    const char* id;
    uint16_t row;
};
constexpr Method kMethods[] = {
    {"-lh4-", lzhf::kRowLh4},
    {"-lh5-", lzhf::kRowLh5},
    {"-lh6-", lzhf::kRowLh6},
    {"-lh7-", lzhf::kRowLh7},
};

inline const Method* FindMethod(const std::string& id) {
    for (const Method& m : kMethods)
        if (id == m.id) return &m;
    return nullptr;
}

// Stops at the first damage; matches reaching before the start copy spaces,
// as from the freshly filled window.  Distances are not cut to the window
// (valid data never reaches past it), so a larger one reads spaces.
inline std::vector<uint8_t> DecodeMember(BlockRun& d, uint32_t size, int* blocks = nullptr) {
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size && !d.Damaged()) {
        if (blocks != nullptr && d.family->BlockSymbolsLeft() == 0) ++*blocks;
        const uint32_t symbol = d.Symbol();
        if (d.Damaged()) break;
        EXPECT_LT(symbol, 510u);
        if (symbol < 256) {
            out.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        const uint32_t distance = d.Distance() + 1;
        if (d.Damaged()) break;
        for (uint32_t i = symbol - 253; i > 0; --i)
            out.push_back(distance <= out.size() ? out[out.size() - distance] : ' ');
    }
    return out;
}

}  // namespace block_fixture
