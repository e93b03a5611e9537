// The window loop, driven by -lz5- members (4096-byte window, items that
// are easy to write by hand): pieces and percents, matches across the
// window's end, cancels, the cut at unpackedSize, and failing sinks.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../extract/driver.h"
#include "../../extract/window.h"
#include "../../extract/window_loop.h"
#include "extract_fixture.h"

namespace {

using namespace extract_fixture;
using testing_support::Text;

Bytes Lz5Member(const Lz5Writer& items, const Bytes& expected) {
    return Level0Member("-lz5-", items.out, static_cast<uint32_t>(expected.size()), Crc16(expected));
}

Lz5Writer LiteralItems(const Bytes& data) {
    Lz5Writer w;
    w.Literals(data);
    return w;
}

TEST(WindowDecoder, DeliversWholeWindowsThenTheRest) {
    struct Case {
        size_t size;
        std::vector<uint32_t> writes, progress;
    } cases[] = {
        {0, {}, {100}},
        {4096, {4096}, {100, 100}},
        {10000, {4096, 4096, 1808}, {40, 81, 100}},
    };
    for (const Case& c : cases) {
        Bytes data = Pattern(c.size);
        Extraction x(Lz5Member(LiteralItems(data), data));
        EXPECT_EQ(x.Extract(0), 0) << c.size;
        EXPECT_EQ(x.sink.bytes, data) << c.size;
        EXPECT_EQ(x.sink.writes, c.writes) << c.size;
        EXPECT_EQ(x.progress.heard, c.progress) << c.size;
    }
}

TEST(WindowDecoder, AnEmptyMemberStillStartsTheMethod) {
    Extraction x(Level0Member("-lz5-", {}, 0, 0));
    lzhf::FilterInstance* in = x.instance.in;
    EXPECT_EQ(x.Extract(0), 0);
    // In the window before the first byte, at the start of the line.
    EXPECT_EQ(in->workBuffers.window[3346 + 7], 7) << "the preset pattern was written";
    EXPECT_TRUE(x.sink.writes.empty());
}

// Stored -lz5- position p is window position (p + 18) mod 4096.
struct MatchCase {
    const char* what;
    Lz5Writer items;
    Bytes expected;  // also the member's stated size
    std::vector<uint32_t> writes;
};

MatchCase RepeatsItsOwnBytes() {
    // Distance code 0 after one literal.
    MatchCase c{"a match closer than its length", {}, Text("aaaaaa"), {6}};
    c.items.Literal('a');
    c.items.Match(4078, 5);
    return c;
}

MatchCase CrossesTheWindowEnd() {
    // Two bytes complete the window, the flush runs, two land at 0 and 1.
    Bytes data = Pattern(4094, 3);
    MatchCase c{"a match across the window end", LiteralItems(data), data, {4096, 2}};
    c.items.Match(10 - 18 + 4096, 4);
    c.expected.insert(c.expected.end(), data.begin() + 10, data.begin() + 14);
    return c;
}

MatchCase ReadsOldBytesThroughTheMask() {
    // From 4090 at 4093: reads 4090..4095 while writing 4093..4095, 0..2.
    Bytes data = Pattern(4093, 5);
    MatchCase c{"a match read through the mask", LiteralItems(data), data, {4096, 3}};
    c.items.Match(4090 - 18, 6);
    for (size_t i = 0; i < 6; ++i) c.expected.push_back(c.expected[4090 + i]);
    return c;
}

MatchCase RunsPastTheStatedSize() {
    // The last match runs 16 bytes past the stated size; those are cut.
    MatchCase c{"a match past the end", {}, Text("zzz"), {3}};
    c.items.Literal('z');
    c.items.Match(4078, 18);
    return c;
}

TEST(WindowDecoder, MatchesCopyFromTheWindowsPast) {
    for (const MatchCase& c :
         {RepeatsItsOwnBytes(), CrossesTheWindowEnd(), ReadsOldBytesThroughTheMask(), RunsPastTheStatedSize()}) {
        Extraction x(Lz5Member(c.items, c.expected));
        EXPECT_EQ(x.Extract(0), 0) << c.what;
        EXPECT_EQ(x.sink.bytes, c.expected) << c.what;
        EXPECT_EQ(x.sink.writes, c.writes) << c.what;
    }
}

TEST(WindowDecoder, CancelAtTheFirstFlushLeavesOneWindow) {
    Bytes data = Pattern(10000);
    Extraction x(Lz5Member(LiteralItems(data), data));
    x.progress.cancelAtCall = 0;
    EXPECT_EQ(x.Extract(0), 1);
    EXPECT_EQ(x.resultWord, 1);
    EXPECT_EQ(x.sink.writes, (std::vector<uint32_t>{4096}));
    EXPECT_EQ(x.progress.heard, (std::vector<uint32_t>{40}));
}

TEST(WindowDecoder, ASinkThatTakesLessEndsTheMember) {
    Bytes data = Pattern(10000);
    Extraction x(Lz5Member(LiteralItems(data), data));
    x.sink.acceptAtMost = 1000;
    EXPECT_EQ(x.Extract(0), 1);
    EXPECT_EQ(x.sink.writes, (std::vector<uint32_t>{4096}));
    EXPECT_TRUE(x.progress.heard.empty());
}

TEST(WindowDecoder, WrongDataFailsItsCrcButStillEndsAtTheStatedSize) {
    Bytes data = Pattern(5000);
    Lz5Writer w = LiteralItems(data);
    w.out[100] ^= 0x40;  // a literal byte, not a flag byte
    Extraction x(Lz5Member(w, data));
    EXPECT_EQ(x.Extract(0), 1);
    EXPECT_EQ(x.sink.bytes.size(), data.size());
    EXPECT_EQ(x.progress.heard.back(), 100u);
}

TEST(WindowDecoder, TellsTheStreamPositionBeforeEachWrite) {
    Bytes data = Pattern(5000);
    Bytes member = Lz5Member(LiteralItems(data), data);
    Extraction x(member);
    EXPECT_EQ(x.Extract(0), 0);
    EXPECT_EQ(x.instance.in->streamPosition, member.size()) << "after the last packed byte read";
    x.stream.tellFails = true;
    EXPECT_EQ(x.Extract(0), 0) << "a failed tell does not change the result";
    EXPECT_EQ(x.instance.in->streamPosition, lzhf::kUnknownPosition);
}

// Word-wise copies must give what the byte-by-byte rule gives, for sources
// closer or farther than a word; the copy of a run may write past the
// match's end, but never before it.
TEST(CopyMatch, EqualsTheByteByByteCopy) {
    constexpr uint32_t kTo = 48;
    for (uint32_t back = 1; back <= kTo; ++back) {
        for (uint32_t length = 1; length <= 40; ++length) {
            std::vector<uint8_t> window(128), expected;
            for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(i * 37 + 11);
            for (uint32_t i = 0; i < length; ++i) window[kTo + i] = static_cast<uint8_t>(window[kTo + i - back]);
            expected = window;
            for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(i * 37 + 11);
            std::vector<uint8_t> run = window;
            lzhf::CopyMatch(window.data() + kTo, back, length);
            ASSERT_EQ(window, expected) << "back " << back << " length " << length;
            const lzhf::WindowRun line{run.data(), 64, 0};
            ASSERT_EQ(lzhf::CopyRunMatch(line, kTo, back - 1, length), kTo + length);
            ASSERT_TRUE(std::equal(run.begin(), run.begin() + kTo + length, expected.begin()))
                << "run, back " << back << " length " << length;
        }
    }
}

}  // namespace
