// SLOW (minutes; its own program, labelled "slow"): a member past 4 GiB,
// made by a generator on disk (a sparse file with text here and there),
// written by lzh and read back by the readers that read such members, each
// streaming it through a digest; nothing holds it in memory.  Its sizes
// are in the 64-bit extended header 0x42, the one way the format has
// (MorphOS LhA writes it so); lhasa and 7-Zip take the 32-bit sizes of the
// base header instead, and unar refuses the member, so they read no
// member of this size from any archiver.
#include "../host/lzh_cli.h"
#include "sample_content.h"

namespace {

using namespace lzhcli;

std::string Digest(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null | sha256sum").c_str(), "r");
    char digest[65] = {};
    const size_t got = pipe ? std::fread(digest, 1, 64, pipe) : 0;
    if (pipe) pclose(pipe);
    return std::string(digest, got);
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST(HugeRoundTrip, AMemberPastFourGigabytesReadsBackEverywhere) {
    TempDir work;
    const fs::path big = work.path() / "big.img";
    constexpr uint64_t kSize = (uint64_t{4} << 30) + (uint64_t{96} << 20) + 12345;
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(kSize)), 0);
        for (uint64_t at = 0; at < kSize; at += uint64_t{300} << 20) {
            const testing_support::Content text = testing_support::TextBytes(1 << 20, uint32_t(at >> 20));
            ASSERT_EQ(pwrite(fd, text.data(), text.size(), off_t(at)), ssize_t(text.size()));
        }
        const char tail[] = "the last bytes";
        ASSERT_EQ(pwrite(fd, tail, sizeof tail, off_t(kSize - sizeof tail)), ssize_t(sizeof tail));
        close(fd);
    }
    const std::string wanted = Digest("cat " + Quoted(big.string()));
    const fs::path archive = work.path() / "big.lzh";
    // At level 0 or 1 a member this large takes level 2, with a notice.
    const Outcome o =
        Lzh({"create", "-1", "-lh7", "--level", "1", archive.string(), "-C", work.path().string(), "big.img"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("big.img: past 4 GiB, stored with a level-2 header"), std::string::npos) << o.err;
    const Outcome listed = Lzh({"list", "--json", archive.string()});
    EXPECT_NE(listed.out.find("\"size\":" + std::to_string(kSize)), std::string::npos) << listed.out;

    const std::string a = Quoted(archive.string());
    const fs::path jlhaOut = work.path() / "jlha";
    fs::create_directories(jlhaOut);
    const std::pair<const char*, std::string> readers[] = {
        {"lzh", Quoted(LZHF_LZH_PATH) + " cat " + a},
        {"bsdtar", "bsdtar -xOf " + a},
        {"jlha", "cd " + Quoted(jlhaOut.string()) + " && jlha xq " + a + " && cat big.img"},
    };
    for (const auto& [name, command] : readers) EXPECT_EQ(Digest(command), wanted) << name;
}

}  // namespace
