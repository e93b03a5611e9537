// The CRC's fast paths must agree with the byte-at-a-time definition for
// every start, length (around the 16- and 64-byte steps) and prior value.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../../format/crc16.h"

namespace {

TEST(Crc16, EveryPathEqualsTheBytewiseCrc) {
    std::mt19937 random(7);
    // The largest case ends at byte 33 + 4000 = 4033, so 4096 bytes hold every span; a longer
    // length or later start must still fit.
    std::vector<uint8_t> bytes(4096);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    for (uint32_t length :
         {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 143u, 144u, 255u, 256u, 1000u, 4000u}) {
        for (uint32_t start : {0u, 1u, 7u, 33u}) {
            const uint8_t* const at = bytes.data() + start;
            // A fresh prior for each pair tests continuing a CRC from earlier data, not just
            // starting from 0.
            const uint16_t prior = static_cast<uint16_t>(random());
            const uint16_t expected = lzhf::format::UpdateCrc16Bytewise(prior, at, length);
            EXPECT_EQ(lzhf::format::UpdateCrc16(prior, at, length), expected) << length << " at " << start;
            EXPECT_EQ(lzhf::format::UpdateCrc16Span(prior, at, length), expected) << length << " at " << start;
#if defined(__x86_64__)
            // Called directly only from 64 bytes up and where the run-time check reports support;
            // elsewhere the two calls above are the whole test.
            if (length >= 64 && lzhf::format::HasFoldingCrc16()) {
                EXPECT_EQ(lzhf::format::UpdateCrc16Folding(prior, at, length), expected) << length << " at " << start;
            }
            if (length >= 128 && lzhf::format::HasPairFoldingCrc16()) {
                EXPECT_EQ(lzhf::format::UpdateCrc16PairFolding(prior, at, length), expected)
                    << length << " at " << start;
            }
#endif
        }
    }
    // Single characters keep sizeof at 9; a string literal would add its terminating zero to the
    // CRC.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The loop only compares paths with the bytewise CRC, so this known answer is what pins the
    // bytewise CRC itself.
    EXPECT_EQ(lzhf::format::UpdateCrc16Bytewise(0, check, sizeof check), 0xBB3D) << "the reflected 0xA001 polynomial";
}

}  // namespace
