// lzh's arguments, exit codes, signals and standard output.
#include "lzh_cli.h"

namespace {

using namespace lzhcli;

// The three inputs fail in different ways: a corpus file with nothing to find, a text with a
// method name buried in it, and the corpus manifest, which is plain text. They must all end alike,
// with exit code 2, one line on stderr and nothing on stdout.
TEST(LzhOptions, RefusesWhatIsNotAnArchive) {
    TempDir dir;
    fs::path text = dir.path() / "notes.txt";
    // The five characters of a method name stand at offset 5000, past the first 4096 bytes, with
    // filler where the rest of a header would be. A search that trusted the method name alone
    // would accept this file. The temporary stream is closed at the end of the statement, so the
    // file is complete before lzh opens it.
    std::ofstream(text) << std::string(5000, 'x') << "-lh5-" << std::string(100, 'y');
    for (const std::string& file : {kCorpus + "/zero-bytes.lzh", text.string(), kCorpus + "/MANIFEST.tsv"}) {
        Outcome o = Lzh({"test", file});
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.err, "lzh: " + file + ": not an LZH archive\n");
        EXPECT_EQ(o.out, "");
    }
    // A file that cannot be opened gives exit code 2 as well, but the message carries the system's
    // reason instead of "not an LZH archive".
    Outcome missing = Lzh({"list", (dir.path() / "absent.lzh").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err,
              "lzh: " + (dir.path() / "absent.lzh").string() + ": cannot open: No such file or directory\n");
}

// Runs the same kind of trailing argument three ways: as a pattern that names no file, as an
// existing file, and as that same file after "--". The exit codes tell the readings apart: 0 for a
// match, 2 for a bad archive, 1 for a member name that matches nothing.
TEST(LzhOptions, LaterArgumentsAreArchivesOnlyWhenTheyAreFiles) {
    TempDir work;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    const fs::path target = work.path() / "target";
    Outcome chosen = Lzh({"x", "-C", target.string(), archive, "one.*"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    // Comparing the whole list, not just looking for one.txt, also shows that the other members
    // were left out.
    EXPECT_EQ(FilesUnder(target), std::vector<fs::path>{"one.txt"});

    // An existing file is taken for an archive; one that is none stops the
    // command before anything is written.
    const fs::path text = work.path() / "two.txt";
    std::ofstream(text) << "not an archive\n";
    // The first extraction created this directory. It has to go, or the check below that nothing
    // was written would fail for the wrong reason.
    fs::remove_all(target);
    Outcome mistaken = Lzh({"x", "-C", target.string(), archive, text.string()});
    EXPECT_EQ(mistaken.exitCode, 2);
    EXPECT_EQ(mistaken.err, "lzh: " + text.string() + ": not an LZH archive (member names go after --)\n");
    EXPECT_FALSE(fs::exists(target));

    // The path is the one refused just above. After "--" it is a member name although the file
    // exists, so the archive opens and the failure is only that nothing matches.
    Outcome named = Lzh({"x", "-C", target.string(), archive, "--", text.string()});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, "lzh: no member matches \"" + text.string() + "\"\n");
}

// On Linux, writes to /dev/full fail with "No space left on device". Output this short may sit in
// a buffer until the end, so the error can surface as late as the last flush and must still reach
// the exit code.
TEST(LzhOptions, WriteErrorsOnStandardOutputFail) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", kCorpus + "/lh5-level1.lzh"}, {"test", kCorpus + "/lh5-level1.lzh"}, {"--help"}}) {
        SCOPED_TRACE(args[0]);
        Outcome o = Lzh(args, "/dev/full");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, "lzh: write error on standard output: No space left on device\n");
    }
}

TEST(LzhOptions, PipesFifosAndDevicesAreReadThroughACopy) {
    TempDir work;
    const std::string archive = kCorpus + "/lh5-level1-mixed-1mb.lzh";
    const std::string bytes = Slurp(archive);
    const Outcome direct = Lzh({"test", archive});
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    // Expects the output of the direct run with the archive's path swapped for the name used in
    // this run. Only the last occurrence is replaced, and the path must occur in direct.out,
    // because replace throws when rfind finds nothing.
    const auto same = [&](const Outcome& o, const std::string& named) {
        EXPECT_EQ(o.exitCode, 0) << o.err;
        std::string out = direct.out;
        out.replace(out.rfind(archive), archive.size(), named);
        EXPECT_EQ(o.out, out);
    };
    const fs::path fifo = work.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        SCOPED_TRACE("a FIFO named as the archive");
        // Opening a FIFO normally blocks until the other end is opened too, so the writer needs a
        // thread of its own, started before lzh runs.
        std::thread writer = FeedFifo(fifo, bytes);
        same(Lzh({"test", fifo.string()}), fifo.string());
        // The next block feeds the same FIFO, so this writer must be finished first. A std::thread
        // destroyed without a join would also end the whole test program.
        writer.join();
    }
    {
        SCOPED_TRACE("/dev/stdin on a pipe");
        std::thread writer = FeedFifo(fifo, bytes);
        RunAs piped;
        piped.input = fifo;
        same(Lzh({"test", "/dev/stdin"}, {}, piped), "/dev/stdin");
        writer.join();
    }
    {
        // The copy meets the same limits as anything lzh writes.
        SCOPED_TRACE("under a file size limit");
        std::thread writer = FeedFifo(fifo, bytes);
        RunAs limited;
        // The limit is 65536 bytes and the archive is larger, so the copy breaks off partway. That
        // counts as an archive that could not be read, exit code 2, and not as damage.
        limited.fileSizeLimit = 64 * 1024;
        Outcome o = Lzh({"list", fifo.string()}, {}, limited);
        writer.join();
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.err, "lzh: " + fifo.string() + ": cannot copy it to a temporary file: File too large\n");
    }
    {
        // Copied when its turn comes, and read from the copy however often
        // it is opened: cat looks at every archive before it writes.
        SCOPED_TRACE("cat of a FIFO named like an archive, after a file");
        const fs::path named = work.path() / "pipe.lzh";
        ASSERT_EQ(mkfifo(named.c_str(), 0600), 0);
        const Outcome once = Lzh({"cat", archive});
        ASSERT_EQ(once.exitCode, 0) << once.err;
        // Started only after the ASSERT above. A failed ASSERT returns from the test, and
        // returning with a thread not yet joined would terminate the process.
        std::thread writer = FeedFifo(named, bytes);
        Outcome o = Lzh({"cat", archive, named.string()});
        writer.join();
        EXPECT_EQ(o.exitCode, 0) << o.err;
        // Both arguments deliver the same bytes, so the right output is that of a single run,
        // twice.
        EXPECT_EQ(o.out, once.out + once.out);
    }
    // A device that yields no bytes is treated like an empty file, while a directory gets a
    // message of its own.
    Outcome device = Lzh({"list", "/dev/null"});
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_EQ(device.err, "lzh: /dev/null: not an LZH archive\n");
    Outcome directory = Lzh({"list", work.path().string()});
    EXPECT_EQ(directory.exitCode, 2);
    EXPECT_EQ(directory.err, "lzh: " + work.path().string() + ": is a directory, not an LZH archive\n");
}

TEST(LzhOptions, UsageAndVersion) {
    Outcome version = Lzh({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "lzh 1.0.0\n");
    Outcome help = Lzh({"extract", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: lzh extract"));
    // In order: an unknown command, no archive, an option of another command, a job count below
    // the range, and an unknown encoding.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"unpack", "a.lzh"},
                                               {"list"},
                                               {"list", "--force", "a.lzh"},
                                               {"test", "-j", "0", "a.lzh"},
                                               {"list", "--encoding", "NO-SUCH-CODE", "a.lzh"}}) {
        Outcome o = Lzh(bad);
        EXPECT_EQ(o.exitCode, 2) << bad[0];
        EXPECT_TRUE(o.err.starts_with("lzh: ")) << o.err;
        // Exactly one line break means the message stands alone, with no usage text printed after
        // it.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// What a run leaves behind: its output, exit code and the files it wrote
// (each with its contents' digest).
std::string Result(const Outcome& o, const fs::path& target) {
    // Stays empty when the target was never created, so a run that writes no files compares equal
    // whether or not it left an empty target directory.
    std::string files;
    if (fs::exists(target))
        for (const fs::path& file : FilesUnder(target))
            files += file.string() + " " + (fs::is_directory(target / file) ? "dir" : Sha256(target / file)) + "\n";
    // The labels keep the parts apart, so a line that moves from stdout to stderr changes the
    // result even when its text stays the same.
    return "exit " + std::to_string(o.exitCode) + "\n--out\n" + o.out + "--err\n" + o.err + "--files\n" + files;
}

// Each row holds ways of writing one command. The first way's result becomes the reference, and
// the later ways must match it in output, exit code and extracted files.
TEST(LzhOptions, EverySpellingOfAnOptionGivesTheSameResult) {
    const std::string a = kCorpus + "/lh0-level2.lzh", b = kCorpus + "/lh5-level2-dirs.lzh";
    const std::string sjis = kCorpus + "/sjis-names-level1.lzh", damaged = kCorpus + "/damaged-flipped-byte.lzh";
    // "DIR" stands for a fresh target directory of each run.
    struct Spellings {
        int exitCode;
        std::vector<std::vector<std::string>> ways;
    };
    // In a cluster, an option that takes a value uses up the rest of the argument: -qfCDIR is -q,
    // -f and -C with DIR, and -vj2 is -v and -j with 2. If nothing follows, as in -vj, the next
    // argument is the value. Long names may be cut short while they stay unique, as in --dir or
    // --enc. Rows that leave out "--" rely on no file called one.txt or no-such in the working
    // directory.
    const std::vector<Spellings> table = {
        {0,
         {{"x", "-q", "-f", "-C", "DIR", a},
          {"x", "-qf", "-C", "DIR", a},
          {"x", "-qfC", "DIR", a},
          {"x", "-qfCDIR", a},
          {"extract", "--quiet", "--force", "--directory", "DIR", a},
          {"extract", "--quiet", "--force", "--directory=DIR", a},
          {"x", a, "-fq", "--dir=DIR"}}},
        {0,
         {{"x", "-n", "-C", "DIR", a, "--", "one.txt"},
          {"x", "-nCDIR", a, "one.txt"},
          {"x", "--dry-run", a, "--directory=DIR", "one.txt"}}},
        {0,
         {{"x", "--strip-components", "1", "-C", "DIR", b},
          {"x", "--strip-components=1", "-CDIR", b},
          {"x", "-CDIR", b, "--strip=1"}}},
        {0, {{"x", "--junk-paths", "-C", "DIR", b}, {"x", "-CDIR", "--junk", b}}},
        {0,
         {{"l", "-v", "-j", "2", a, b},
          {"l", "-vj2", a, b},
          {"l", "-vj", "2", a, b},
          {"list", "--verbose", "--jobs=2", a, b},
          {"l", a, "-v", b, "--jobs", "2"}}},
        {0, {{"l", "-1", a, b}, {"l", "--names-only", a, b}}},
        {0, {{"l", "-0", a}, {"l", "--null", a}, {"l", "-10", a}}},
        {1,
         {{"t", "-q", "-j", "3", a, damaged, b},
          {"t", "-qj3", a, damaged, b},
          {"test", "--quiet", "--jobs=3", a, damaged, b}}},
        {0, {{"l", "--encoding", "CP932", sjis}, {"l", "--encoding=CP932", sjis}, {"l", sjis, "--enc=CP932"}}},
        {0, {{"l", "-a", a}, {"l", "-a" + a}, {"l", "--archive=" + a}}},
        {1, {{"t", a, "--", "no-such"}, {"t", a, "no-such"}}},
    };
    for (const Spellings& row : table) {
        std::string first;
        for (const std::vector<std::string>& way : row.ways) {
            std::string shown;
            for (const std::string& arg : way) shown += arg + " ";
            SCOPED_TRACE(shown);
            TempDir work;
            const fs::path target = work.path() / "target";
            std::vector<std::string> args;
            for (std::string arg : way) {
                // The search is case-sensitive, so --directory=DIR changes only after the equals
                // sign. Archive paths pass through here too and must not contain DIR in capitals.
                if (size_t at = arg.find("DIR"); at != std::string::npos) arg.replace(at, 3, target.string());
                args.push_back(arg);
            }
            const Outcome o = Lzh(args);
            EXPECT_EQ(o.exitCode, row.exitCode) << o.err;
            // Guards against an empty pass: if no way printed or wrote anything, their results
            // would agree and prove nothing.
            EXPECT_FALSE(o.out.empty() && !fs::exists(target) && o.err.empty());
            std::string result = Result(o, target);
            // Temporary paths differ from run to run, so each occurrence is turned back into DIR
            // before comparing. The loop ends because the replacement does not contain the path.
            for (size_t at; (at = result.find(target.string())) != std::string::npos;)
                result.replace(at, target.string().size(), "DIR");
            // An empty string can stand for "no result yet" because Result begins with "exit "
            // whatever the run did.
            if (first.empty())
                first = result;
            else
                EXPECT_EQ(result, first);
        }
    }
}

TEST(LzhOptions, UsageErrorsNameTheOption) {
    const std::string a = kCorpus + "/lh0-level2.lzh";
    // A bad letter is named by itself even inside a cluster: -qz reports -z and -vf reports -f.
    // The command appears as it was typed, l and not list. In the last row "--" turns the only
    // path into a member name, which leaves no archive.
    const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
        {{"x", "-qz", a}, "unknown option \"-z\" for x"},
        {{"l", "--colour", a}, "unknown option \"--colour\" for l"},
        {{"x", a, "-C"}, "option -C needs a value"},
        {{"l", a, "--jobs"}, "option --jobs needs a value"},
        {{"l", "--json=yes", a}, "option --json takes no value"},
        {{"x", "--n", a}, "option \"--n\" is ambiguous (--no-recover, --names-only, --null, --no-same-permissions)"},
        {{"l", "-vf", a}, "option -f does not apply to l"},
        {{"p", "--jobs=2", a}, "option --jobs does not apply to p"},
        {{"t", "-j0", a}, "-j wants a number of jobs from 1 to 256, not \"0\""},
        {{"x", "--strip-components=-1", a}, "--strip-components wants a number from 0 to 65535, not \"-1\""},
        {{"x", "-fk", a}, "-f overwrites what -k keeps; give one of them"},
        {{"l", "-1", "--json", a}, "-1 shows names only; it does not go with --json"},
        {{"l", "-v0", a}, "-0 shows names only; it does not go with -v"},
        {{"l", "--", a}, "l needs at least one archive"},
    };
    for (const auto& [args, message] : table) {
        SCOPED_TRACE(message);
        Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.err, "lzh: " + message + " (see lzh --help)\n");
        EXPECT_EQ(o.out, "");
    }
}

TEST(LzhOptions, ParallelJobsPrintInTheOrderGiven) {
    // The leading archive is bigger than the 64 KiB limit used in the FIFO test, so quicker ones
    // behind it may finish first and would print too early if output were not held back. A damaged
    // archive and one that is none are mixed in to put errors in the middle.
    const std::vector<std::string> archives = {
        kCorpus + "/lh5-level1-mixed-1mb.lzh", kCorpus + "/lh0-level0.lzh", kCorpus + "/damaged-flipped-byte.lzh",
        kCorpus + "/sjis-names-level2.lzh",    kCorpus + "/zero-bytes.lzh", kCorpus + "/lh5-level2-many-members.lzh",
        kCorpus + "/selfext-lh5.exe",          kCorpus + "/lh7-level2.lzh",
    };
    for (const std::string command : {"test", "list"}) {
        SCOPED_TRACE(command);
        std::string out, err;
        // Running the archives one at a time gives the reference that the parallel run has to
        // reproduce.
        for (const std::string& a : archives) {
            Outcome one = Lzh({command, a});
            out += one.out, err += one.err;
        }
        std::vector<std::string> args = {command, "-j", "4"};
        args.insert(args.end(), archives.begin(), archives.end());
        Outcome all = Lzh(args);
        // The worst outcome decides: the damaged archive alone would give 1, the file that is no
        // archive gives 2.
        EXPECT_EQ(all.exitCode, 2);
        // A list of several archives heads each table with the archive's name.
        if (std::string(command) == "test") {
            EXPECT_EQ(all.out, out);
        }
        EXPECT_EQ(all.err, err);
        // Each search starts where the previous name was found, so a name printed ahead of its
        // turn is missed and fails the ASSERT. For list, this is the check on the order of the
        // tables.
        size_t at = 0;
        for (const std::string& a : archives) {
            size_t found = all.out.find(a, at);
            // This file's message goes to stderr, so its name is not expected on stdout and the
            // position stays where it was.
            if (a.ends_with("zero-bytes.lzh")) continue;
            ASSERT_NE(found, std::string::npos) << a;
            at = found;
        }
    }
}

TEST(LzhOptions, ArgumentsNamedLikeArchivesAreArchivesAndDashIsStandardInput) {
    TempDir work;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    // None of these files exist, so only the ending can mark them as archives; the capital .LHA
    // shows that case does not matter. Taken as patterns, they would give "no member matches" and
    // exit code 1.
    for (const std::string missing : {"absent.lzh", "ABSENT.LHA", "absent.lzs", "absent.exe", "absent.run"}) {
        const std::string path = (work.path() / missing).string();
        Outcome o = Lzh({"list", archive, path});
        EXPECT_EQ(o.exitCode, 2) << missing;
        EXPECT_EQ(o.err, "lzh: " + path + ": cannot open: No such file or directory\n");
    }
    // The name "other" has no archive ending and no file behind it, so it is -a alone that makes
    // it an archive.
    Outcome named = Lzh({"list", archive, "-a", (work.path() / "other").string()});
    EXPECT_EQ(named.exitCode, 2);
    EXPECT_NE(named.err.find("cannot open"), std::string::npos);
    // A pattern stays a pattern.
    Outcome pattern = Lzh({"list", archive, "*.lzh"});
    EXPECT_EQ(pattern.err, "lzh: no member matches \"*.lzh\"\n");

    // Standard input: a file as it is, a pipe spooled.
    RunAs fromFile;
    fromFile.input = archive;
    Outcome file = Lzh({"list", "-"}, {}, fromFile);
    EXPECT_EQ(file.exitCode, 0) << file.err;
    // Equal output also means that the table of a single archive does not show the name it was
    // opened by.
    EXPECT_EQ(file.out, Lzh({"list", archive}).out);
    const fs::path fifo = work.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The lambda captures fifo and archive by reference, so the join below must come before they
    // go out of scope.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << Slurp(archive); });
    RunAs fromPipe;
    fromPipe.input = fifo;
    Outcome piped = Lzh({"test", "-"}, {}, fromPipe);
    writer.join();
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out.ends_with("-: 6 tested, all ok\n")) << piped.out;
}

TEST(LzhOptions, UnknownEncodingListsTheUsualNames) {
    Outcome o = Lzh({"list", "--encoding", "NO-SUCH-CODE", kCorpus + "/lh0-level2.lzh"});
    EXPECT_EQ(o.exitCode, 2);
    // Looks for part of the message only, so the list of suggestions may go on after ISO-8859-1.
    EXPECT_NE(o.err.find("unknown name encoding \"NO-SUCH-CODE\"; try UTF-8, CP932 (Shift_JIS), EUC-JP, ISO-8859-1"),
              std::string::npos)
        << o.err;
}

}  // namespace
