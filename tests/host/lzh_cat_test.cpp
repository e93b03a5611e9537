// lzh cat: contents to standard output.
#include "lzh_cli.h"

namespace {

using namespace lzhcli;

// Runs the real tool on a corpus archive, compares the SHA-256 of what it prints for one pattern
// with the manifest's second non-directory member, then checks that an unmatched pattern prints
// only an error.
TEST(LzhCat, CatWritesTheChosenMembers) {
    const std::string archive = kCorpus + "/lh5-level1.lzh";
    TempDir work;
    Outcome o = Lzh({"p", archive, "--", "data/*"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::ofstream(work.path() / "out", std::ios::binary) << o.out;
    EXPECT_EQ(Sha256(work.path() / "out"), (*Expected(kCorpus, "lh5-level1.lzh").at(1).entry)["sha256"]);

    Outcome none = Lzh({"cat", archive, "--", "nothing*"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "lzh: no member matches \"nothing*\"\n");
}

}  // namespace
