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

// A member long enough to be written in several pieces, then one whose
// data is damaged: a run that goes on after a failed write says so about
// the second.
fs::path WriteFailingLater(const fs::path& where) {
    WriteArchive(where, {{"first.bin", std::string(300000, 'a')}, {"second.txt", "the second member's bytes"}});
    std::fstream file(where, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(-3, std::ios::end);  // in the second member's data, before the end mark
    file.put('X');
    return where;
}

TEST(LzhCat, StopsAtTheFirstFailedWriteToStandardOutput) {
    TempDir work;
    const std::string archive = WriteFailingLater(work.path() / "two.lzh").string();
    Outcome whole = Lzh({"cat", archive});
    ASSERT_EQ(whole.exitCode, 1);
    ASSERT_NE(whole.err.find("second.txt: damaged data"), std::string::npos) << whole.err;

    for (const std::string command : {"cat", "list"}) {
        SCOPED_TRACE(command);
        // One message for the run, whatever was still to come.
        Outcome full = Lzh({command, archive}, "/dev/full");
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_EQ(full.err, "lzh: write error on standard output: No space left on device\n");
        // A reader that went away ends the run as it ends cat: quietly, by SIGPIPE.
        RunAs readerGone;
        readerGone.readerGone = true;
        Outcome gone = Lzh({command, archive}, {}, readerGone);
        EXPECT_EQ(gone.exitCode, 128 + SIGPIPE);
        EXPECT_EQ(gone.err, "");
    }
}

}  // namespace
