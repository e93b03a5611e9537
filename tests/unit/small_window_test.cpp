// The small-window methods: -lhs-/-lzs- bit items, the -lz5- preset window,
// flag bytes, position conversion, and the end of the packed data.
#include <gtest/gtest.h>

#include "../../extract/small_window.h"
#include "extract_fixture.h"

namespace {

using namespace extract_fixture;
using testing_support::Append;
using testing_support::Text;

Bytes Extracted(const char* method, const Bytes& packed, const Bytes& expected) {
    Extraction x(Level0Member(method, packed, static_cast<uint32_t>(expected.size()), Crc16(expected)));
    EXPECT_EQ(x.Extract(0), 0) << method;
    return x.sink.bytes;
}

TEST(Lhs, LiteralsAndMatchesFromStoredPositions) {
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> items;
        Bytes expected;
    } cases[] = {
        {"literal", [](BitWriter& w) { w.Put(0b101000001, 9); }, Text("A")},
        // Stored position 2032 is window position (2032 + 17) mod 2048 = 1.
        {"2-byte match",
         [](BitWriter& w) {
             for (const uint8_t c : Text("abc")) w.LhsLiteral(c);
             w.LhsMatch(2032, 2);
         },
         Text("abcbc")},
        {"first match copies spaces", [](BitWriter& w) { w.LhsMatch(1234, 17); }, Bytes(17, ' ')},
        {"overlapping 17-byte match",
         [](BitWriter& w) {
             w.LhsLiteral('x');
             w.LhsMatch(2048 - 17, 17);
         },
         Bytes(18, 'x')},
    };
    for (const Case& c : cases) {
        BitWriter w;
        c.items(w);
        for (const char* method : {"-lhs-", "-lzs-"})
            EXPECT_EQ(Extracted(method, w.Bytes(), c.expected), c.expected) << c.what;
    }
}

TEST(Lhs, BitsPastThePackedDataAreDamage) {
    // After "Q" only zero bits remain, which would decode as matches of
    // spaces: the member is damaged instead, and nothing past its data is
    // read.
    BitWriter w;
    w.LhsLiteral('Q');
    Bytes expected = Text("Q     ");
    Bytes member = Level0Member("-lhs-", w.Bytes(), static_cast<uint32_t>(expected.size()), Crc16(expected));
    const auto dataEnd = static_cast<uint32_t>(member.size());
    Append(member, Bytes(16, 0xFF));  // what follows the member is not its data
    Extraction x(member);
    EXPECT_EQ(x.Extract(0), 1);
    EXPECT_TRUE(x.sink.writes.empty());
    EXPECT_TRUE(x.stream.ReadsFrom(dataEnd).empty());
}

TEST(PresetSmallWindow, WritesTheFixedPattern) {
    std::vector<uint8_t> window(4096, 0x77);
    lzhf::PresetSmallWindow(window.data());
    for (size_t p = 0; p < 18; ++p) EXPECT_EQ(window[p], 0x00) << p;
    for (size_t i = 0; i < 256; ++i)
        for (size_t k = 0; k < 13; ++k) ASSERT_EQ(window[18 + 13 * i + k], i) << i;
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(window[3346 + i], i);
        ASSERT_EQ(window[3602 + i], 255 - i);
    }
    for (size_t p = 3858; p < 3986; ++p) ASSERT_EQ(window[p], 0x00) << p;
    for (size_t p = 3986; p < 4096; ++p) ASSERT_EQ(window[p], 0x20) << p;
}

TEST(Lz5, FlagBytesPositionsAndThePresetWindow) {
    struct Case {
        const char* what;
        Bytes packed;
        Bytes expected;
    } cases[] = {
        // Position 13 is window position 31, in the run of value 1.
        {"match into the runs",
         {0xFE, 0x0D, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
         {1, 1, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
        // Position 4078 is window position 0, the member's first byte.
        {"match at the first output byte", {0x01, 'Q', 0xEE, 0xF0}, Text("QQQQ")},
        // Position 3328 is window position 3346, the ascending values.
        {"ascending values", {0x00, 0x00, 0xD2}, {0, 1, 2, 3, 4}},
        // Positions 4078..4095 are window positions 0..17, preset to 0x00.
        {"the zero head of the window", {0x00, 0xEE, 0xFF}, Bytes(18, 0x00)},
    };
    for (const Case& c : cases) EXPECT_EQ(Extracted("-lz5-", c.packed, c.expected), c.expected) << c.what;
}

TEST(Lz5, ANewFlagByteAfterEveryEighthItem) {
    // Eight matches under flag 0x00, whose remaining bits are zero too; the
    // ninth item must take the next flag byte, which makes it a literal.
    Lz5Writer w;
    for (int i = 0; i < 8; ++i) w.Match(3328, 3);
    w.Literal('Z');
    Bytes expected;
    for (int i = 0; i < 8; ++i) Append(expected, {0, 1, 2});
    expected.push_back('Z');
    EXPECT_EQ(w.out[0], 0x00);
    EXPECT_EQ(w.out[17], 0x01);
    EXPECT_EQ(Extracted("-lz5-", w.out, expected), expected);
}

TEST(Lz5, AByteNeededPastTheDataOrTheStreamIsDamage) {
    // Packed data "0xFF 'A' 'B'" for 6 bytes: the third literal has no
    // byte, whether the member's data ends (the next bytes belong to
    // someone else) or the stream does.
    Bytes packed = {0xFF, 'A', 'B'};
    Bytes expected = {'A', 'B', 0, 0, 0, 0};
    for (bool streamEnds : {false, true}) {
        Bytes member = Level0Member("-lz5-", packed, static_cast<uint32_t>(expected.size()), Crc16(expected));
        uint32_t end = static_cast<uint32_t>(member.size());
        if (streamEnds) {
            uint32_t claimed = 40;  // more packed bytes than the stream holds
            std::memcpy(&member[7], &claimed, 4);
        }
        Append(member, Bytes(40, 0x77));
        Extraction x(member);
        if (streamEnds) x.stream.readableEnd = end;
        EXPECT_EQ(x.Extract(0), 1) << streamEnds;
        EXPECT_TRUE(x.sink.writes.empty()) << streamEnds;
        EXPECT_LE(x.stream.ReadsFrom(end).size(), streamEnds ? 1u : 0u) << "nothing read past the data";
    }
}

}  // namespace
