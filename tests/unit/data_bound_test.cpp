// Extraction ends where the member's data ends: decoding that needs bits or
// bytes past the data is damage, and a read that delivers nothing ends the
// member at once.  A read that delivers less than asked is asked again.
#include <gtest/gtest.h>

#include <initializer_list>

#include "extract_fixture.h"

namespace {

using namespace extract_fixture;
using testing_support::Append;

const char* const kCompressedMethods[] = {"-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-",
                                          "-lh7-", "-lhs-", "-lzs-", "-lz5-", "-pm1-", "-pm2-"};

TEST(DataBound, AHugeStatedSizeOverAFewBytesIsDamagedAtOnce) {
    // Before the rule such members decoded zero bits for up to 4 GiB, and
    // their CRC of 0 passed them as delivered.
    for (const char* method : kCompressedMethods) {
        for (const size_t packedSize : std::initializer_list<size_t>{0, 1, 16}) {
            Bytes member = Level0Member(method, Bytes(packedSize, 0xFF), 0xFFFFFFFF, 0x0000);
            const auto dataEnd = static_cast<uint32_t>(member.size());
            member.push_back(0);  // the end of the archive
            Extraction x(member);
            EXPECT_EQ(x.Extract(0), 1) << method << " over " << packedSize;
            EXPECT_EQ(x.resultWord, 1);
            EXPECT_TRUE(x.sink.writes.empty()) << method << " over " << packedSize;
            EXPECT_TRUE(x.progress.heard.empty()) << method << " over " << packedSize;
            EXPECT_TRUE(x.stream.ReadsFrom(dataEnd).empty()) << method << ": read past the data";
            // However large the stated size, the data is fetched in one read.
            const auto dataStart = dataEnd - static_cast<uint32_t>(packedSize);
            EXPECT_LE(x.stream.ReadsFrom(dataStart).size(), 1u) << method;
        }
    }
}

TEST(DataBound, DataPastTheEndOfTheStreamStopsAtTheFirstEmptyRead) {
    std::vector<std::string> methods = {"-lh0-", "-lz4-"};
    methods.insert(methods.end(), std::begin(kCompressedMethods), std::end(kCompressedMethods));
    for (const std::string& method : methods) {
        for (uint32_t packedSize : {20000u, 0xFFFFFFF0u}) {
            Bytes member = Level0Member(method.c_str(), {}, 20000, 0x0000);
            std::memcpy(&member[7], &packedSize, 4);
            const auto dataStart = static_cast<uint32_t>(member.size());
            Append(member, Bytes(3, 0xFF));  // all the stream holds of the data
            Extraction x(member);
            EXPECT_EQ(x.Extract(0), 1) << method << " " << packedSize;
            EXPECT_TRUE(x.sink.writes.empty()) << method;
            EXPECT_TRUE(x.progress.heard.empty()) << method;
            const std::vector<ReadCall>& log = x.stream.readLog;
            size_t empty = 0;
            for (const ReadCall& r : log)
                if (r.position >= dataStart && r.delivered == 0) ++empty;
            EXPECT_EQ(empty, 1u) << method << ": one empty read, then no more";
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().delivered, 0u) << method;
        }
    }
}

// "-lhs-" literals take 9 bits: 8 of them fill exactly 9 bytes.  The
// bit reader's lookahead peeks 16 bits past the end without harm, but the
// padding after a last item is no item.
TEST(DataBound, TheLastBitOfTheDataEndsTheMember) {
    BitWriter w;
    for (char c : std::string("abcdefgh")) w.LhsLiteral(static_cast<uint8_t>(c));
    ASSERT_EQ(w.Bytes().size(), 9u);
    const Bytes exact = testing_support::Text("abcdefgh");
    Extraction whole(Level0Member("-lhs-", w.Bytes(), 8, Crc16(exact)));
    EXPECT_EQ(whole.Extract(0), 0);
    EXPECT_EQ(whole.sink.bytes, exact);

    // Seven literals fill 63 bits of 8 bytes; an eighth would need 8 of
    // the zero bits that follow the data.
    BitWriter seven;
    for (char c : std::string("abcdefg")) seven.LhsLiteral(static_cast<uint8_t>(c));
    ASSERT_EQ(seven.Bytes().size(), 8u);
    Extraction beyond(Level0Member("-lhs-", seven.Bytes(), 8, Crc16(exact)));
    EXPECT_EQ(beyond.Extract(0), 1);
    EXPECT_TRUE(beyond.sink.writes.empty());
}

TEST(DataBound, DataReadOneByteAtATimeStillDeliversEveryMember) {
    const Bytes data = Pattern(20000);
    Lz5Writer lz5;
    lz5.Literals(data);
    BitWriter lhs;
    for (uint8_t b : data) lhs.LhsLiteral(b);
    const std::pair<const char*, Bytes> packings[] = {{"-lh0-", data}, {"-lz5-", lz5.out}, {"-lhs-", lhs.Bytes()}};
    for (const auto& [method, packed] : packings) {
        const Bytes member = Level0Member(method, packed, 20000, Crc16(data));
        Extraction x(member);
        x.stream.shortReadsFrom = static_cast<uint32_t>(member.size() - packed.size());
        x.stream.maxPerRead = 1;
        EXPECT_EQ(x.Extract(0), 0) << method;
        EXPECT_EQ(x.sink.bytes, data) << method;
        EXPECT_EQ(x.stream.readLog.back().delivered, 1u) << method << ": no read after the data";
    }
}

}  // namespace
