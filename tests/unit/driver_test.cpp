// The extraction request and the stored copy: chunking and progress,
// cancels, short reads and writes, refused requests, method rows, the data
// length of level-1 members, and the CRC that decides "delivered".
#include <gtest/gtest.h>

#include "../../extract/driver.h"
#include "../../extract/methods.h"
#include "extract_fixture.h"
#include "test_heap.h"

namespace {

using namespace extract_fixture;
using testing_support::Append;
using testing_support::Text;

// The nine ASCII digits are the usual check input for CRC-16/ARC, whose published check value is
// 0xBB3D. Empty input must leave the start value 0.
TEST(Crc16, MatchesTheArchiveCrcCheckValue) {
    Bytes check = Text("123456789");
    EXPECT_EQ(Crc16(check), 0xBB3D);
    EXPECT_EQ(Crc16({}), 0);
}

TEST(MethodTable, FindsEveryRowAndRefusesOtherIdentifiers) {
    // Each identifier must lead back to its own row number, so two rows with the same identifier
    // would fail here: one lookup cannot answer both numbers.
    for (uint16_t row = 0; row < lzhf::kMethodRows; ++row) EXPECT_EQ(lzhf::FindMethodRow(lzhf::kMethodTable[row]), row);
    EXPECT_EQ(lzhf::FindMethodRow("-lzs-"), lzhf::kRowLzs);
    EXPECT_EQ(lzhf::FindMethodRow("-lz4-"), lzhf::kRowLz4);
    EXPECT_EQ(lzhf::FindMethodRow("-lhx-"), lzhf::kRowLhx);
    EXPECT_EQ(lzhf::FindMethodRow("-lk7-"), lzhf::kRowLhark) << "LHARK's code by its own name";
    // An identifier without a row answers kMethodRows, one past the last valid index, so callers
    // must compare before they index with it. The list includes near misses: a space for the
    // closing dash, and capitals.
    for (const char* other : {"-lh8-", "-lh9-", "-lhd-", "-pms-", "-lz7-", "-lh5 ", "-LH5-"})
        EXPECT_EQ(lzhf::FindMethodRow(other), lzhf::kMethodRows) << other;
}

// Reads take blocks of up to 64 KiB; the sink gets pieces of 8192 bytes,
// each whole piece followed by the percent before it.
TEST(CopyStored, ReadsInBlocksAndReportsProgressAfterEachPiece) {
    // The percent is the share delivered before the piece, rounded down. For 20000 bytes the first
    // piece reports 0 and the second 8192 * 100 / 20000 = 40. The last 3616 bytes are no whole
    // piece and report nothing themselves, then 100 closes the copy. An empty member hears just
    // that 100.
    struct Case {
        size_t size;
        std::vector<uint32_t> reads, writes, progress;
    } cases[] = {
        {0, {}, {}, {100}},
        {1, {1}, {1}, {100}},
        {8192, {8192}, {8192}, {0, 100}},
        {8193, {8193}, {8192, 1}, {0, 100}},
        {20000, {20000}, {8192, 8192, 3616}, {0, 40, 100}},
        {65536 + 100,
         {65536, 100},
         {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 100},
         {0, 12, 24, 37, 49, 62, 74, 87, 100}},
    };
    for (const Case& c : cases) {
        Bytes data = Pattern(c.size);
        Bytes member = StoredMember(data);
        // The member ends with its data, so the size difference is the header's length. It
        // separates the header reads in the log from the data reads.
        uint32_t dataStart = static_cast<uint32_t>(member.size() - data.size());
        Extraction x(member);
        EXPECT_EQ(x.Extract(0), 0) << c.size;
        EXPECT_EQ(x.resultWord, 0);
        EXPECT_EQ(x.sink.bytes, data);
        EXPECT_EQ(x.stream.ReadsFrom(dataStart), c.reads) << c.size;
        EXPECT_EQ(x.sink.writes, c.writes) << c.size;
        EXPECT_EQ(x.progress.heard, c.progress) << c.size;
        // An empty member causes no data read, and the position is refreshed after a read, so
        // there is nothing to compare for size 0.
        if (c.size != 0) {
            EXPECT_EQ(x.instance.in->streamPosition, dataStart + c.size) << "told after the last read";
        }
        // Both pointers must be null again after the extraction, so that nothing is left pointing
        // at the working buffers of a finished member.
        EXPECT_EQ(x.instance.in->readBuffer, nullptr);
        EXPECT_EQ(x.instance.in->views.window, nullptr);
    }
}

TEST(CopyStored, CancelStopsReadingAndEndsWithOneHundred) {
    // A cancel is noticed after a piece has gone to the sink, so that piece counts as delivered.
    // In the second case the cancel comes with percent 50, when both pieces of the 16384 bytes are
    // already out, and the answer is still 1.
    struct Case {
        size_t size;
        int cancelAtCall;
        size_t delivered;
        std::vector<uint32_t> reads, progress;
    } cases[] = {
        {20000, 0, 8192, {20000}, {0, 100}},
        {16384, 1, 16384, {16384}, {0, 50, 100}},
    };
    for (const Case& c : cases) {
        Bytes data = Pattern(c.size);
        Bytes member = StoredMember(data);
        Extraction x(member);
        x.progress.cancelAtCall = c.cancelAtCall;
        EXPECT_EQ(x.Extract(0), 1);
        EXPECT_EQ(x.resultWord, 1);
        EXPECT_EQ(x.sink.bytes, Bytes(data.data(), data.data() + c.delivered));
        // The block read before the cancel was asked for in full. A further entry in this list
        // would mean that the copy went on reading after it.
        EXPECT_EQ(x.stream.ReadsFrom(static_cast<uint32_t>(member.size() - data.size())), c.reads);
        EXPECT_EQ(x.progress.heard, c.progress);
    }
}

TEST(CopyStored, ShortReadsWritesAndCutStreamsFailWithoutHanging) {
    const Bytes data = Pattern(20000);
    const Bytes member = StoredMember(data);
    const uint32_t dataStart = static_cast<uint32_t>(member.size() - data.size());
    // With the cut at 10000, the first read yields 10000 bytes and the next one none. The piece
    // from 0 to 8191 is delivered, and the 1808 bytes after it are dropped. A short write fails
    // before the piece's percent is reported, so that case hears nothing at all.
    struct Case {
        const char* what;
        uint32_t readableEnd, maxPerRead, sinkAccepts;
        size_t delivered;  // bytes handed to the sink
        std::vector<uint32_t> progress;
    } cases[] = {
        // A read that yields nothing ends the copy at once, without the
        // final 100; the piece it was part of is not delivered.
        {"cut in the second chunk", dataStart + 10000, UINT32_MAX, UINT32_MAX, 8192, {0}},
        {"cut at a chunk boundary", dataStart + 8192, UINT32_MAX, UINT32_MAX, 8192, {0}},
        {"cut in the last step", dataStart + 19000, UINT32_MAX, UINT32_MAX, 16384, {0, 40}},
        {"short write", UINT32_MAX, UINT32_MAX, 100, 100, {}},
    };
    for (const Case& c : cases) {
        Extraction x(member);
        x.stream.readableEnd = c.readableEnd;
        x.stream.maxPerRead = c.maxPerRead;
        x.sink.acceptAtMost = c.sinkAccepts;
        EXPECT_EQ(x.Extract(0), 1) << c.what;
        EXPECT_EQ(x.resultWord, 1) << c.what;
        // The sink keeps what it accepted, so the short write leaves 100 bytes. A retry of the
        // same piece would add another 100 and fail here.
        EXPECT_EQ(x.sink.bytes, Bytes(data.data(), data.data() + c.delivered)) << c.what;
        EXPECT_EQ(x.progress.heard, c.progress) << c.what;
        // Bounds the retries: a copy that kept asking a stream with nothing left would grow the
        // log past four entries.
        EXPECT_LE(x.stream.ReadsFrom(dataStart).size(), 4u) << c.what;
    }
}

TEST(ExtractMember, AStoredMemberLongerThanItsDataIsRefusedUnread) {
    // The header claims more stored bytes than it packs; reading on would
    // deliver the next member's header as data.
    Bytes data = Text("short");
    Bytes member = Level0Member("-lh0-", data, 9, Crc16(data));
    // With a second member behind it, the stream could supply the four bytes between the 5 packed
    // and the 9 claimed. The empty sink therefore shows a refusal made from the sizes, not one
    // caused by the stream running out.
    Append(member, StoredMember(Text("next")));
    Extraction x(member);
    EXPECT_EQ(x.Extract(0), 1);
    EXPECT_TRUE(x.sink.writes.empty());
    EXPECT_TRUE(x.progress.heard.empty());
}

TEST(ExtractMember, DataCrcDecidesWhetherTheMemberWasDelivered) {
    Bytes data = Text("checked bytes");
    // The wrong CRC differs in one bit of its high byte, so a comparison of the low byte alone
    // would let it pass.
    struct Case {
        std::optional<uint16_t> crc;
        int16_t result;
    } cases[] = {
        {Crc16(data), 0},
        {static_cast<uint16_t>(Crc16(data) ^ 0x0100), 1},
        {std::nullopt, 0},  // no CRC field: nothing to compare
    };
    for (const Case& c : cases) {
        Extraction x(Level0Member("-lh0-", data, static_cast<uint32_t>(data.size()), c.crc));
        EXPECT_EQ(x.Extract(0), c.result);
        EXPECT_EQ(x.resultWord, c.result);
        EXPECT_EQ(x.sink.bytes, data) << "the bytes are handed over before the CRC can be known";
    }
}

TEST(ExtractMember, Level1DataLengthExcludesTheExtendedHeaders) {
    using namespace testing_support;
    Bytes data = Text("level one data");
    std::vector<Extended> chain = {{0x54, {1, 2, 3, 4}}};
    // At level 1 the packed size counts the extended headers too. The one here takes 7 bytes
    // (type, 4 data bytes, 2-byte next size), so the packed size is 21 and the data length must
    // come out as 21 - 7 = 14.
    Bytes member = Level1Header(Text("l1.txt"), chain, static_cast<uint32_t>(data.size()));
    // Level1Header writes the same packed and unpacked size; the unpacked
    // size is the data alone, and the CRC field must fit the data.
    uint32_t unpacked = static_cast<uint32_t>(data.size());
    // Bytes 11 to 14 hold the unpacked size. The copy uses the host's byte order, so it relies on
    // a little-endian host to match the header's field.
    std::memcpy(&member[11], &unpacked, 4);
    uint16_t crc = Crc16(data);
    // The name starts at byte 22 and "l1.txt" is 6 bytes long, which puts the CRC field directly
    // behind it.
    size_t crcAt = 22 + 6;
    member[crcAt] = static_cast<uint8_t>(crc);
    member[crcAt + 1] = static_cast<uint8_t>(crc >> 8);
    uint8_t sum = 0;
    // The checksum covers as many bytes as byte 0 states, counted from byte 2, and so stops before
    // the extended headers. It has to be redone after the size and CRC were patched, since both
    // lie inside that range.
    for (size_t i = 2; i < size_t(member[0]) + 2; ++i) sum = static_cast<uint8_t>(sum + member[i]);
    member[1] = sum;
    Append(member, data);

    Extraction good(member);
    EXPECT_EQ(good.Extract(0), 0);
    EXPECT_EQ(good.sink.bytes, data);

    // Extended headers larger than the packed size: no data length exists.
    Bytes damaged = member;
    // The extended header takes 7 bytes, so a packed size of 3 would give a data length of -4, or
    // a huge number in unsigned arithmetic.
    uint32_t packed = 3;
    std::memcpy(&damaged[7], &packed, 4);
    Extraction bad(damaged);
    EXPECT_EQ(bad.Extract(0), 1);
    EXPECT_TRUE(bad.sink.writes.empty());
    EXPECT_TRUE(bad.progress.heard.empty());
}

TEST(ExtractRequested, RefusedRequestsWriteNothingAndCallNoCallback) {
    Bytes archive = StoredMember(Text("x"));
    Bytes unknown = Level0Member("-lh9-", Text("x"), 1, std::nullopt);
    Bytes notHeader = Text("this is not a member header at all, nor is it anything");

    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t offset;
    } cases[] = {
        {"method in no row", unknown, 0},
        {"directory method", Level0Member("-lhd-", {}, 0, std::nullopt), 0},
        {"not a header", notHeader, 0},
        {"end of archive", Bytes{0}, 0},
        {"offset unknown", archive, lzhf::kUnknownPosition},
    };
    for (const Case& c : cases) {
        // The offset goes straight into the entry table, so even the unknown position reaches the
        // driver as if the listing had recorded it.
        Extraction x(c.bytes, {c.offset});
        EXPECT_EQ(x.Extract(0), 1) << c.what;
        EXPECT_EQ(x.resultWord, 1) << c.what;
        EXPECT_EQ(x.instance.in->errorFlag, 1) << c.what;
        EXPECT_TRUE(x.sink.writes.empty()) << c.what;
        EXPECT_TRUE(x.progress.heard.empty()) << c.what;
        // These refusals give their own answer of 1 and set the error flag. AbortProcessing
        // belongs to the paths of the next test and must stay uncalled here.
        EXPECT_EQ(x.instance.routines.Count(LZHF_ROUTINE_ABORT_PROCESSING), 0) << c.what;
    }
}

TEST(ExtractRequested, AbortPathsAnswerWhatAbortProcessingAnswers) {
    Extraction x(StoredMember(Text("x")));
    // A member index the listing has not reached.
    EXPECT_EQ(x.Extract(1), 0);
    // Extract presets the word to 0xFFFF, so the 0 found here was written by the driver on this
    // path.
    EXPECT_EQ(x.resultWord, 0);
    EXPECT_EQ(x.instance.routines.Count(LZHF_ROUTINE_ABORT_PROCESSING), 1);
    EXPECT_TRUE(x.progress.heard.empty());

    // No request: the result word is not written.
    uint16_t resultWord = 0xABCD;
    EXPECT_EQ(VwDoSpecial(x.stream.stream(), nullptr, Progress::Hear, &x.progress, &resultWord, nullptr, x.instance.in),
              0);
    EXPECT_EQ(resultWord, 0xABCD);
    EXPECT_EQ(x.instance.routines.Count(LZHF_ROUTINE_ABORT_PROCESSING), 2);

    // Without an AbortProcessing routine both paths answer 1.
    VwSetSoRtn(LZHF_ROUTINE_ABORT_PROCESSING, nullptr, x.instance.in);
    // The return value and the result word part ways here: the call answers 1 for want of a
    // routine, while the word is still set to 0.
    EXPECT_EQ(x.Extract(1), 1);
    EXPECT_EQ(x.resultWord, 0);
    EXPECT_EQ(VwDoSpecial(x.stream.stream(), nullptr, Progress::Hear, &x.progress, &resultWord, nullptr, x.instance.in),
              1);
    EXPECT_EQ(x.instance.routines.Count(LZHF_ROUTINE_ABORT_PROCESSING), 2);
    EXPECT_TRUE(x.sink.writes.empty());
}

TEST(ExtractRequested, ASecondRequestSeeksBackToTheHeader) {
    // After an empty member nothing refreshes the stream position, so only
    // a seek keeps the second request from parsing the next member.
    Bytes empty = StoredMember({});
    Bytes next = StoredMember(Text("next member"));
    Bytes archive = empty;
    Append(archive, next);
    // The second offset is the length of the first member, which is a bare header. After the first
    // extraction the stream therefore stands exactly at the second header.
    Extraction x(archive, {0, static_cast<uint32_t>(empty.size())});
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(x.Extract(0), 0) << round;
        EXPECT_TRUE(x.sink.bytes.empty()) << round;
    }
    for (int round = 0; round < 2; ++round) {
        // The sink appends, so without clearing it the second round would compare the text against
        // two copies.
        x.sink.bytes.clear();
        EXPECT_EQ(x.Extract(1), 0) << round;
        EXPECT_EQ(x.sink.bytes, Text("next member")) << round;
    }
}

// A stored member of about 100 MB, served by a stream that makes its bytes
// on demand, reports percents that rise by at most one from 0 to 100.
constexpr uint32_t kHugeSize = 100u * 1000 * 1000 + 12345;
// The top byte of a 32-bit product that wraps. Each byte depends on its offset alone, so the CRC
// loop and the stream agree without 100 MB being held.
uint8_t HugeByteAt(uint32_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 24); }

TEST(CopyStored, HundredMegabyteMemberReportsSteadyProgress) {
    constexpr uint32_t kSize = kHugeSize;
    uint16_t crc = 0;
    for (uint32_t i = 0; i < kSize; ++i) {
        uint8_t b = HugeByteAt(i);
        crc = lzhf::format::UpdateCrc16(crc, &b, 1);
    }
    // Built without data, the member is just a header whose packed size does not yet fit. The size
    // is patched next, and then the byte sum, which covers it.
    Bytes header = Level0Member("-lh0-", {}, kSize, crc);
    uint32_t packed = kSize;
    std::memcpy(&header[7], &packed, 4);
    uint8_t sum = 0;
    for (size_t i = 2; i < header.size(); ++i) sum = static_cast<uint8_t>(sum + header[i]);
    header[1] = sum;

    struct GeneratedStream : LoggedStream {
        uint32_t dataStart;
        // The base gets a copy of h, so h.size() is still the header's length when dataStart is
        // set. Moving h into the base would lose it.
        GeneratedStream(Bytes h) : LoggedStream(h), dataStart(static_cast<uint32_t>(h.size())) {
            ops.read = ReadGenerated;
        }
        static int32_t ReadGenerated(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
            auto* self = static_cast<GeneratedStream*>(From(s));
            // The contents held in memory are the header alone. Reads that start in it go through
            // the logged path, and those from dataStart on are generated.
            if (self->position < self->dataStart) return LoggedRead(s, buffer, count, countRead);
            uint32_t offset = self->position - self->dataStart;
            // The inner minimum keeps the subtraction from wrapping when the position is past the
            // end; the count is then 0, as at the end of a stream.
            uint32_t n = std::min(count, kHugeSize - std::min(offset, kHugeSize));
            auto* out = static_cast<uint8_t*>(buffer);
            for (uint32_t i = 0; i < n; ++i) out[i] = HugeByteAt(offset + i);
            self->position += n;
            *countRead = n;
            return 0;
        }
    };

    GeneratedStream stream(header);
    testing_support::OpenedInstance instance;
    ASSERT_EQ(instance.Open(stream), 0);
    // The fixture Extraction builds its own stream, so the one listing entry is recorded by hand
    // here.
    instance.in->entryOffsets[0] = 0;
    instance.in->entryCount = 1;

    // Keeps a running CRC and a count instead of the data. The operations must stay the first
    // member, because Write casts the ExtractSink pointer back to the whole object.
    struct CountingSink {
        ExtractSink ops{};
        uint64_t bytes = 0;
        uint16_t crc = 0;
        static int32_t Write(ExtractSink* s, const void* buffer, uint32_t count, uint32_t* written) {
            auto* self = reinterpret_cast<CountingSink*>(s);
            self->bytes += count;
            self->crc = lzhf::format::UpdateCrc16(self->crc, static_cast<const uint8_t*>(buffer), count);
            *written = count;
            return 0;
        }
    } sink;
    sink.ops.write = CountingSink::Write;

    Progress progress;
    ExtractRequest request{};
    request.sink = &sink.ops;
    uint16_t resultWord = 0xFFFF;
    EXPECT_EQ(VwDoSpecial(stream.stream(), &request, Progress::Hear, &progress, &resultWord, nullptr, instance.in), 0);
    EXPECT_EQ(resultWord, 0);
    EXPECT_EQ(sink.bytes, kSize);
    EXPECT_EQ(sink.crc, crc);
    ASSERT_FALSE(progress.heard.empty());
    EXPECT_EQ(progress.heard.front(), 0u);
    EXPECT_EQ(progress.heard.back(), 100u);
    // 100012345 bytes make 12208 whole pieces and a rest of 4409. One call per whole piece and the
    // final 100 give 12209 calls.
    EXPECT_EQ(progress.heard.size(), kSize / 8192 + 1);
    for (size_t i = 1; i < progress.heard.size(); ++i) {
        // Bytes done times 100 passes 32 bits from about 43 MB on. A percent worked out in 32 bits
        // would wrap and fall back there.
        ASSERT_GE(progress.heard[i], progress.heard[i - 1]) << i;
        ASSERT_LE(progress.heard[i] - progress.heard[i - 1], 1u) << i;
    }
}

// The 512 KiB window of -lhx- is allocated when the first such member is
// extracted, kept for the next, and released at close; other members never
// allocate it.
TEST(ExtractMember, TheLargeWindowComesWithTheFirstLhxMember) {
    const Bytes lhx =
        testing_support::ReadFileBytes(std::string(LZHF_TEST_DATA) + "/corpus/realworld/unlha32/h2_lhx.lzh");
    const Bytes lh5 = testing_support::ReadFileBytes(std::string(LZHF_TEST_DATA) + "/corpus/lh5-level2.lzh");
    ASSERT_FALSE(lhx.empty());
    Extraction plain(lh5);
    // Counted after the instance was opened, so the comparison sees only what the extraction
    // itself leaves behind.
    const int opened = testheap::BlocksHeld();
    EXPECT_EQ(plain.Extract(0), 0);
    EXPECT_EQ(testheap::BlocksHeld(), opened);
    EXPECT_EQ(plain.instance.in->largeWindow, nullptr);

    Extraction x(lhx);
    const int before = testheap::BlocksHeld();
    EXPECT_EQ(x.Extract(0), 0);
    // Checked before the second extraction, because the sink appends and would then hold the
    // member twice.
    EXPECT_EQ(x.sink.bytes.size(), 18092u);
    // The one block more than before is the window; the other working memory of the extraction has
    // to be released again.
    EXPECT_EQ(testheap::BlocksHeld(), before + 1);
    EXPECT_EQ(x.Extract(0), 0);
    EXPECT_EQ(testheap::BlocksHeld(), before + 1) << "kept for the next member";
    VwStreamClose(nullptr, x.instance.in);
    EXPECT_EQ(x.instance.in->largeWindow, nullptr);
}

}  // namespace
