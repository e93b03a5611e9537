// lzh test: contents and header checks.
#include "lzh_cli.h"

namespace {

using namespace lzhcli;

TEST(LzhTest, TestChecksEveryMemberAndSaysWhichFailed) {
    Outcome good = Lzh({"t", kCorpus + "/lh5-level2-dirs.lzh"});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "ok       docs/img/logo.bin\nok       docs/intro.txt\n" + kCorpus +
                            "/lh5-level2-dirs.lzh: 2 tested, all ok\n");

    Outcome flipped = Lzh({"test", kCorpus + "/damaged-flipped-byte.lzh"});
    EXPECT_EQ(flipped.exitCode, 1);
    EXPECT_EQ(Lines(flipped.out).at(0), "FAILED   first.txt: damaged data: the contents do not check out (-lh5-)");
    EXPECT_EQ(Lines(flipped.out).at(1), "ok       second.bin");
    EXPECT_TRUE(flipped.out.ends_with(": 3 tested, 1 failed\n"));

    // LHARK's own code under the -lh7- identifier, told by its header.
    Outcome lhark = Lzh({"test", kCorpus + "/realworld/lhark04d/lh7.lzh"});
    EXPECT_EQ(lhark.exitCode, 0);
    EXPECT_EQ(Lines(lhark.out).at(0), "ok       GPL-2");

    // The filter stops listing at the broken header: the members before it
    // are tested, and the archive still counts as failed, the summary too.
    Outcome cut = Lzh({"test", kCorpus + "/damaged-header-size.lzh"});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("damaged archive"), std::string::npos) << cut.err;
    EXPECT_TRUE(cut.out.ends_with(": 2 tested, none failed (listing incomplete)\n")) << cut.out;
}

TEST(LzhTest, HeaderChecksumsAreChecked) {
    // Only the level-1 header's sum byte is wrong; the filter still reads
    // the member, test fails it with its own message, list -v shows it.
    const std::string archive = kCorpus + "/damaged-header-checksum.lzh";
    Outcome tested = Lzh({"test", archive});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(Lines(tested.out).at(1),
              "FAILED   second.bin: damaged header: its checksum does not match (stored 1e, computed c4)");
    EXPECT_TRUE(tested.out.ends_with(": 3 tested, 1 failed\n"));
    EXPECT_NE(Lzh({"list", "-v", archive}).out.find("  BAD  "), std::string::npos);

    // A level-2 header CRC (extended header 0x00) that does not match.
    TempDir work;
    std::string member = Level2Member("abc", {{0x00, std::string("\0\0", 2)}, {0x01, "crc.txt"}});
    Outcome bad = Lzh({"test", WriteBytes(work.path() / "crc.lzh", member + '\0').string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("FAILED   crc.txt: damaged header: its CRC-16 does not match (stored 0000, computed "),
              std::string::npos)
        << bad.out;
    // Every archive's headers check out but two: the damaged one, and the
    // -lhs- archive made by rewriting the method of a -lzs- one, which
    // mended the header sum and left the CRC of the old header.
    for (const std::string& folder : {kCorpus, kCorpus + "/realworld"}) {
        for (const manifest::Archive& real : manifest::Read(folder)) {
            const bool stale = real.name == "damaged-header-checksum.lzh" || real.name == "lhs-level1-from-lzs.lzh";
            Outcome o = Lzh({"list", "--json", folder + "/" + real.name});
            EXPECT_EQ(o.out.find("\"header_check\":\"bad\"") != std::string::npos, stale) << real.name << o.out;
        }
    }
}

}  // namespace
