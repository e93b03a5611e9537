// Members and archives of more than 4 GiB, the sizes in the 64-bit
// extended header, through the loaded library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "lzhhost.h"

namespace {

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

#ifdef LZHF_LZH_PATH
// Answers what `lzh list` prints, standard error included, and its exit code.
std::pair<std::string, int> LzhList(const std::string& path) {
    std::string command = std::string("'") + LZHF_LZH_PATH + "' list '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    return {out, status};
}
#endif

TEST(HugeMember, AnArchivePastFourGigabytesListsWhatTheFilterReaches) {
    // A stored member of 4 GiB of zeros (CRC 0), held as a hole of a sparse
    // file, and a second member whose header lies past 4 GiB.
    constexpr uint64_t kFourGigabytes = uint64_t{1} << 32;
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "past4g.lzh").string();
    std::vector<uint8_t> first = HugeMember({}, kFourGigabytes, kFourGigabytes, 0, '0');
    std::vector<uint8_t> second = HugeMember({'x'}, 1, 1, 0x0000, '0');
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), ssize_t(first.size()));
    const off_t secondAt = off_t(first.size() + kFourGigabytes);
    ASSERT_EQ(pwrite(fd, second.data(), second.size(), secondAt), ssize_t(second.size()));
    close(fd);

    lzhhost::FileStream stream(path);
    lzhhost::RowBuilder rows;
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    lzhhost::Archive opened(library, stream, rows);
    lzhhost::ListResult listed = opened.List();
    EXPECT_EQ(listed.answer, 1);
    EXPECT_EQ(rows.aborts(), 1u);
    ASSERT_EQ(rows.rows().size(), 1u);
    EXPECT_EQ(rows.rows()[0].size, 0xFFFFFFFFu);

#ifdef LZHF_LZH_PATH
    // The tool says why it does not read such an archive.
    auto [out, status] = LzhList(path);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("4 GiB"), std::string::npos) << out;
#endif
}

}  // namespace
