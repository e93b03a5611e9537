// Members and archives of more than 4 GiB, the sizes in the 64-bit
// extended header, through the loaded library: a member of 4 GiB + 1 bytes
// decodes to exactly its stated size with its CRC, one whose data cannot
// give that size fails, and an archive past 4 GiB lists whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive.h"
#include "bit_writer.h"
#include "library.h"
#include "row_builder.h"
#include "sinks.h"
#include "streams.h"
#include "temp_dir.h"

namespace {

constexpr uint64_t kHugeSize = (uint64_t{1} << 32) + 1;
constexpr uint32_t kMatchesPerBlock = 65535;
constexpr uint32_t kMatchLength = 256;

// CRC-16 (reflected 0xA001) of `count` bytes of `byte`, without feeding
// them all: the state after each byte is a function of the state alone, so
// the sequence of states turns periodic within 65536 steps.
uint16_t CrcOfRepeatedByte(uint8_t byte, uint64_t count) {
    auto step = [byte](uint16_t crc) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        return crc;
    };
    std::vector<int64_t> seenAt(65536, -1);
    std::vector<uint16_t> states;
    uint16_t crc = 0;
    for (uint64_t n = 0;; ++n) {
        if (n == count) return crc;
        if (seenAt[crc] >= 0) {
            const uint64_t start = uint64_t(seenAt[crc]);
            return states[start + (count - start) % (n - start)];
        }
        seenAt[crc] = int64_t(n);
        states.push_back(crc);
        crc = step(crc);
    }
}

// -lh5- blocks whose three code sets each hold one code of no bits: every
// symbol is a 256-byte match at distance 1, which repeats the window's
// initial spaces.
std::vector<uint8_t> SpaceBlocks(uint32_t blocks) {
    fixture::BitWriter bits;
    for (uint32_t b = 0; b < blocks; ++b) {
        bits.Put(kMatchesPerBlock, 16);
        bits.Put(0, 5).Put(0, 5);                       // pre-code: none, one code
        bits.Put(0, 9).Put(256 + kMatchLength - 3, 9);  // symbols: one, the 256-byte match
        bits.Put(0, 4).Put(0, 4);                       // positions: one, distance 1
    }
    return bits.Bytes();
}

void Put(std::vector<uint8_t>& b, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(value >> (8 * i)));
}

// A level-2 member whose 0x42 header states the sizes; the base header's
// 32-bit fields hold them cut to 32 bits, as archivers write them.
std::vector<uint8_t> HugeMember(const std::vector<uint8_t>& data, uint64_t packed, uint64_t unpacked, uint16_t crc,
                                char method = '5') {
    std::vector<uint8_t> b{0, 0, '-', 'l', 'h', uint8_t(method), '-'};
    Put(b, packed, 4);
    Put(b, unpacked, 4);
    Put(b, 1000000000, 4);
    b.push_back(0x20);
    b.push_back(2);
    Put(b, crc, 2);
    b.push_back('U');
    Put(b, 3 + 3, 2);  // file name "big"
    b.push_back(0x01);
    b.insert(b.end(), {'b', 'i', 'g'});
    Put(b, 16 + 3, 2);
    b.push_back(0x42);
    Put(b, packed, 8);
    Put(b, unpacked, 8);
    Put(b, 0, 2);
    b[0] = uint8_t(b.size());
    b[1] = uint8_t(b.size() >> 8);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() == packed) b.push_back(0);
    return b;
}

const lzhhost::Library& FilterLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

struct Outcome {
    uint16_t resultWord;
    uint64_t delivered;
    uint32_t listedSize;
};

Outcome ExtractOnly(const std::vector<uint8_t>& archive) {
    lzhhost::MemoryStream stream(archive);
    lzhhost::RowBuilder rows;
    lzhhost::Archive opened(FilterLibrary(), stream, rows);
    EXPECT_EQ(opened.List().answer, 0);
    EXPECT_EQ(rows.rows().size(), 1u);
    lzhhost::NullSink sink;
    lzhhost::ExtractResult result = opened.Extract(0, sink);
    return {result.resultWord, sink.bytesAccepted(), rows.rows().empty() ? 0 : rows.rows()[0].size};
}

TEST(HugeMember, FourGigabytesAndOneByteDecodeWithTheirCrc) {
    const uint64_t perBlock = uint64_t{kMatchesPerBlock} * kMatchLength;
    const auto blocks = uint32_t((kHugeSize + perBlock - 1) / perBlock);
    const std::vector<uint8_t> data = SpaceBlocks(blocks);
    const uint16_t crc = CrcOfRepeatedByte(' ', kHugeSize);

    Outcome whole = ExtractOnly(HugeMember(data, data.size(), kHugeSize, crc));
    EXPECT_EQ(whole.listedSize, 0xFFFFFFFFu);
    EXPECT_EQ(whole.resultWord, 0);
    EXPECT_EQ(whole.delivered, kHugeSize);

    // The 0x42 sizes promise more than the data holds: the data runs out
    // after ten blocks.
    const std::vector<uint8_t> cut = SpaceBlocks(10);
    Outcome shortData = ExtractOnly(HugeMember(cut, cut.size(), kHugeSize, crc));
    EXPECT_EQ(shortData.resultWord, 1);
    EXPECT_LT(shortData.delivered, kHugeSize);
}

#ifdef LZHF_LZH_PATH
// Answers what `lzh list` with `options` prints, standard error included,
// and its exit code.
std::pair<std::string, int> LzhList(const std::string& path, const std::string& options = "") {
    std::string command = std::string("'") + LZHF_LZH_PATH + "' list " + options + " '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    return {out, status};
}
#endif

// Writes `first`, then `second` `gap` bytes after the end of `first`: a
// sparse file whose hole stands for `first`'s data.
std::string SparseArchive(const testing_support::TempDir& dir, const std::vector<uint8_t>& first,
                          const std::vector<uint8_t>& second, uint64_t gap) {
    const std::string path = (dir.path() / "sparse.lzh").string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    const off_t secondAt = off_t(first.size() + gap);
    EXPECT_EQ(pwrite(fd, second.data(), second.size(), secondAt), ssize_t(second.size()));
    close(fd);
    return path;
}

#ifdef LZHF_LZH_PATH
TEST(HugeMember, LzhListsTheExactSizeAndTotal) {
    // The filter's Size cell holds 0xFFFFFFFF; the tool's listings show the
    // 64-bit size of the 0x42 header, and add it to the totals.
    const uint64_t perBlock = uint64_t{kMatchesPerBlock} * kMatchLength;
    const std::vector<uint8_t> data = SpaceBlocks(uint32_t((kHugeSize + perBlock - 1) / perBlock));
    std::vector<uint8_t> archive = HugeMember(data, data.size(), kHugeSize, CrcOfRepeatedByte(' ', kHugeSize));
    archive.pop_back();
    const std::vector<uint8_t> small = HugeMember({'x'}, 1, 1, CrcOfRepeatedByte('x', 1), '0');
    archive.insert(archive.end(), small.begin(), small.end());
    testing_support::TempDir dir;
    const std::string path = SparseArchive(dir, archive, {}, 0);
    const std::string exact = std::to_string(kHugeSize), total = std::to_string(kHugeSize + 1);

    auto [table, tableStatus] = LzhList(path);
    EXPECT_EQ(tableStatus, 0) << table;
    EXPECT_NE(table.find("\n" + exact + "  "), std::string::npos) << table;
    EXPECT_NE(table.find("\n" + total + std::string(35, ' ') + "2 members\n"), std::string::npos) << table;

    auto [verbose, verboseStatus] = LzhList(path, "-v");
    EXPECT_EQ(verboseStatus, 0) << verbose;
    EXPECT_NE(verbose.find("  " + std::to_string(data.size()) + "  " + exact + "  "), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("  " + total + "  "), std::string::npos) << verbose;

    auto [json, jsonStatus] = LzhList(path, "--json");
    EXPECT_EQ(jsonStatus, 0) << json;
    EXPECT_NE(json.find("\"size\":" + exact + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"total_size\":" + total + ","), std::string::npos) << json;
    EXPECT_EQ(json.find("4294967295"), std::string::npos) << json;
}
#endif

TEST(HugeMember, AnArchivePastFourGigabytesListsWhole) {
    // A stored member of 4 GiB of zeros (CRC 0), held as a hole of a sparse
    // file, and a second member whose header lies past 4 GiB.
    constexpr uint64_t kFourGigabytes = uint64_t{1} << 32;
    testing_support::TempDir dir;
    const std::string path = SparseArchive(dir, HugeMember({}, kFourGigabytes, kFourGigabytes, 0, '0'),
                                           HugeMember({'x'}, 1, 1, 0, '0'), kFourGigabytes);
    lzhhost::FileStream stream(path);
    lzhhost::RowBuilder rows;
    lzhhost::Archive opened(FilterLibrary(), stream, rows);
    lzhhost::ListResult listed = opened.List();
    EXPECT_EQ(listed.answer, 1);
    EXPECT_EQ(rows.aborts(), 1u);
    ASSERT_EQ(rows.rows().size(), 1u);
    EXPECT_EQ(rows.rows()[0].size, 0xFFFFFFFFu);

#ifdef LZHF_LZH_PATH
    // The tool lists on past it with a fresh instance from the next header.
    auto [out, status] = LzhList(path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out;
    EXPECT_NE(out.find("4294967296  2001-09-09 01:46:40  UNIX        big\n"
                       "         1  2001-09-09 01:46:40  UNIX        big\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  2 members\n"), std::string::npos) << out;
#endif
}

TEST(HugeMember, MembersPastTwoGigabytesAreReachedWithSignedOffsets) {
    // The host's seek offset is signed: a header 3 GiB in is reached all the
    // same, for the listing and for the extraction.
    constexpr uint64_t kThreeGigabytes = uint64_t{3} << 30;
    testing_support::TempDir dir;
    const std::string path = SparseArchive(dir, HugeMember({}, kThreeGigabytes, kThreeGigabytes, 0, '0'),
                                           HugeMember({'x'}, 1, 1, CrcOfRepeatedByte('x', 1), '0'), kThreeGigabytes);
    lzhhost::FileStream stream(path);
    lzhhost::RowBuilder rows;
    lzhhost::Archive opened(FilterLibrary(), stream, rows);
    lzhhost::ListResult listed = opened.List();
    EXPECT_EQ(listed.answer, 0);
    EXPECT_TRUE(listed.ended);
    ASSERT_EQ(rows.rows().size(), 2u);
    EXPECT_EQ(rows.rows()[0].size, kThreeGigabytes);

    lzhhost::MemorySink sink;
    EXPECT_EQ(opened.Extract(1, sink).resultWord, 0);
    EXPECT_EQ(sink.bytes(), std::vector<uint8_t>{'x'});
}

TEST(HugeMember, CrcOfRepeatedBytesMatchesFeedingThem) {
    for (uint64_t count : {0u, 1u, 2u, 1000u, 70000u, 200000u}) {
        uint16_t crc = 0;
        for (uint64_t i = 0; i < count; ++i) {
            crc ^= ' ';
            for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
        EXPECT_EQ(CrcOfRepeatedByte(' ', count), crc) << count;
    }
}

}  // namespace
