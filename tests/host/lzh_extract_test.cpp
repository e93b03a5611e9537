// lzh extract: what is written, where, and what is refused.
#include "lzh_cli.h"

namespace {

using namespace lzhcli;

// Each archive goes into a fresh target, and the folder's manifest is the reference for the names
// printed, the contents, the kinds and the times. Nothing may appear on standard error, so a mere
// notice from lzh would fail this test too.
TEST(LzhExtract, ExtractRecreatesTheTreeWithContentsAndTimes) {
    // Directory entries become directories, empty ones too, with their own
    // times; a header's UNIX time is restored to the second.
    const std::vector<std::pair<std::string, std::string>> archives = {
        {kCorpus, "lh5-level2-dirs.lzh"},
        {kCorpus, "lh5-level1-dirs.lzh"},
        {kCorpus, "lh0-level0-dirs.lzh"},
        {kCorpus, "sjis-names-level1.lzh"},
        {kCorpus, "lh0-level1.lzh"},
        {kCorpus, "lh6-level2-window-32k.lzh"},
        {kCorpus + "/realworld", "explzh_723/declha_sfx_ansi.exe"},
        {kCorpus + "/realworld", "lengths/lh1-0.lzh"},
        {kCorpus + "/realworld", "lha_osk_201/h1_lh5.lzh"},
        {kCorpus + "/realworld", "regression/dir.lzh"},
    };
    for (const auto& [folder, name] : archives) {
        SCOPED_TRACE(name);
        // The manifest under realworld has other columns than the corpus one: it gives the time as
        // mtime_unix instead of mtime. IsDirectoryRow and StoresUnixTime take this flag as well,
        // so a new folder has to match one of the two layouts.
        const bool realWorld = folder.ends_with("realworld");
        TempDir target;
        Outcome o = Lzh({"extract", "-C", target.path().string(), folder + "/" + name});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::vector<fs::path> wantedFiles;
        const std::vector<manifest::Archive> archivesThere = manifest::Read(folder);
        for (const manifest::Member& m : InManifest(archivesThere, name).members) {
            // Such a row is not expected on disk. As its name never enters wantedFiles, a file
            // written for it would make the final comparison fail.
            if (m["member_index"] == "-") continue;
            SCOPED_TRACE(m["stored_name"]);
            const fs::path path = target.path() / m["stored_name"];
            EXPECT_NE(o.out.find("extracted " + m["stored_name"] + "\n"), std::string::npos);
            if (IsDirectoryRow(m, realWorld)) {
                EXPECT_TRUE(fs::is_directory(path));
            } else {
                EXPECT_EQ(Sha256(path), m["sha256"]);
                wantedFiles.push_back(m["stored_name"]);
            }
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            const long long mtime = std::stoll(m[realWorld ? "mtime_unix" : "mtime"]);
            // A header without a UNIX time holds a DOS time, which counts in steps of two seconds.
            // Clearing the lowest bit rounds an odd manifest time down, so 1000000001 is expected
            // as 1000000000.
            EXPECT_EQ(st.st_mtime, StoresUnixTime(m, realWorld) ? mtime : mtime & ~1LL);
        }
        // The manifest lists members in archive order, while the comparison goes element by
        // element against a sorted list. Directories are left out of wantedFiles because
        // FilesUnder does not report them.
        std::sort(wantedFiles.begin(), wantedFiles.end());
        EXPECT_EQ(FilesUnder(target.path()), wantedFiles);  // nothing else, no temporary file left
    }
}

// One archive is run through extract, list and test, as the three commands object to different
// things: extract judges names and what is on disk, while list and test report only the directory
// entry that carries data.
TEST(LzhExtract, DirectoryEntriesFollowTheSafetyRulesAndOddOnesAreReported) {
    TempDir work;
    const fs::path target = work.path() / "target";
    fs::create_directories(target / "existing");
    fs::create_directories(work.path() / "outside");
    fs::create_symlink(work.path() / "outside", target / "planted");
    // Order matters here: a member without a name is reported by its position, counted from one
    // over all members. The two empty names are the sixth and seventh entries, hence "member 6"
    // and "member 7" below. Inserting an entry before them changes the expected messages.
    const fs::path archive =
        WriteArchive(work.path() / "dirs.lzh", {
                                                   {"new\\", "", "-lhd-"},
                                                   {"existing\\", "", "-lhd-"},
                                                   {"..\\up\\", "", "-lhd-"},
                                                   {"planted\\inner\\", "", "-lhd-"},
                                                   {"full\\", "abc"},  // a directory's name, yet data
                                                   {"", "", "-lhd-"},
                                                   {"", "x"},
                                                   {"new\\kept.txt", "kept"},
                                               });
    const std::string where = "lzh: " + archive.string() + ": ";
    const std::string carriesData =
        "full/: skipped: a directory entry that carries data (-lh0-, 3 bytes packed, 3 unpacked)";

    Outcome extracted = Lzh({"x", "-C", target.string(), archive.string()});
    EXPECT_EQ(extracted.exitCode, 1);
    // The directory existing/ was there before and still counts as extracted without -f. A
    // directory already present is no conflict, unlike a file.
    EXPECT_EQ(extracted.out, "extracted new/\nextracted existing/\nextracted new/kept.txt\n");
    EXPECT_EQ(extracted.err, where + "../up/: refused: the name has a \"..\" component\n" + where +
                                 "planted/inner/: refused: \"planted\" is a symbolic link\n" + where + carriesData +
                                 "\n" + where + "member 6 (no name): refused: the name is empty\n" + where +
                                 "member 7 (no name): refused: the name is empty\n");
    EXPECT_EQ(Slurp(target / "new/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
    // Making an entry in a directory moves the directory's modification time to now. The stored
    // time survives only if it is applied after the members inside have been written.
    struct stat st {};
    ASSERT_EQ(stat((target / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);  // set after kept.txt was written into it

    // Listing writes nothing, so the names refused above are no error here. The exit code of 1
    // comes from full/ alone, which is also left out of the listing.
    Outcome listed = Lzh({"l", archive.string()});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.err, where + carriesData + "\n");
    for (const std::string name : {"  new/\n", "  existing/\n", "  member 6 (no name)\n", "  new/kept.txt\n"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << listed.out;
    EXPECT_EQ(listed.out.find("full/"), std::string::npos);

    // Entries of method -lhd- have no data to test and are not counted. Of the eight members five
    // are -lhd-, which leaves full/, the second nameless one and new/kept.txt: 3 tested, 1 failed.
    Outcome tested = Lzh({"t", archive.string()});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.out, "FAILED   " + carriesData + "\nok       member 7 (no name)\nok       new/kept.txt\n" +
                              archive.string() + ": 3 tested, 1 failed\n");
}

// The same member is extracted three times into one target: first to make the file, then against
// changed contents, then with -f. The words after "--" select the member.
TEST(LzhExtract, ExtractNeverOverwritesWithoutForce) {
    TempDir target;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    ASSERT_EQ(Lzh({"x", "-C", target.path().string(), archive, "--", "one.txt"}).exitCode, 0);
    std::ofstream(target.path() / "one.txt") << "mine";

    Outcome again = Lzh({"x", "-C", target.path().string(), archive, "--", "one.txt"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "lzh: " + archive + ": one.txt: already exists (use -f to overwrite)\n");
    EXPECT_EQ(Slurp(target.path() / "one.txt"), "mine");

    Outcome forced = Lzh({"x", "-f", "-C", target.path().string(), archive, "--", "one.txt"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // The archived one.txt is a single byte and "mine" is four, so the size alone tells that the
    // contents were replaced and that no tail of the old file remains.
    EXPECT_EQ(Slurp(target.path() / "one.txt").size(), 1u);
    EXPECT_EQ(FilesUnder(target.path()), std::vector<fs::path>{"one.txt"});
}

// With -k an existing name is a normal outcome: it is reported on standard output and the exit
// code stays 0, where the plain run in the test above gives an error and 1.
TEST(LzhExtract, KeepOldFilesLeavesWhatExistsAndSaysSo) {
    TempDir target;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    fs::create_directories(target.path() / "data");
    std::ofstream(target.path() / "one.txt") << "mine";
    // The link dangles, as nothing named elsewhere exists beside it. A check that follows links
    // would find the name free, so this holds only if lzh looks at the link itself.
    fs::create_symlink("elsewhere", target.path() / "data" / "table.bin");
    Outcome o = Lzh({"x", "-k", "-C", target.path().string(), archive});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("kept existing one.txt\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("kept existing data/table.bin\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("extracted readme.txt\n"), std::string::npos) << o.out;
    EXPECT_EQ(Slurp(target.path() / "one.txt"), "mine");
    EXPECT_EQ(fs::read_symlink(target.path() / "data" / "table.bin"), "elsewhere");
    // The six are the two entries that were kept, the link among them, and four files from the
    // archive. A temporary file left behind would make it seven.
    EXPECT_EQ(FilesUnder(target.path()).size(), 6u);  // nothing left over
}

TEST(LzhExtract, StripComponentsAndJunkPathsPlaceFilesHigherUp) {
    const std::string archive = kCorpus + "/lh5-level2-dirs.lzh";
    // Stripping comes before junking, as the last row shows: docs/intro.txt has nothing left after
    // two components and is dropped, while logo.bin remains. The other order would leave no file
    // at all. A member stripped to nothing is no error, so even the row with three components
    // exits with 0 and no message.
    const std::vector<std::pair<std::vector<std::string>, std::vector<fs::path>>> table = {
        {{"--strip-components=1"}, {"img/logo.bin", "intro.txt"}},
        {{"--strip-components=2"}, {"logo.bin"}},
        {{"--strip-components=3"}, {}},
        {{"--junk-paths"}, {"intro.txt", "logo.bin"}},
        {{"--junk-paths", "--strip-components=2"}, {"logo.bin"}},
    };
    // Both options change only the leading directories, so the last component still finds the
    // right digest. This needs file names that are unique within the archive.
    std::map<std::string, std::string> digests;  // the members' contents, by file name
    const std::vector<manifest::Archive> manifest = manifest::Read(kCorpus);
    for (const manifest::Member& m : InManifest(manifest, "lh5-level2-dirs.lzh").members)
        digests[fs::path(m["stored_name"]).filename().string()] = m["sha256"];
    for (const auto& [options, files] : table) {
        SCOPED_TRACE(options.front());
        TempDir target;
        std::vector<std::string> args = {"x", "-C", target.path().string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(archive);
        Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(FilesUnder(target.path()), files);
        for (const fs::path& file : files)
            EXPECT_EQ(Sha256(target.path() / file), digests[file.filename().string()]) << file;
    }
}

TEST(LzhExtract, LimitsAndFileSystemErrorsEndCleanlyAndSayWhy) {
    // Under ulimit -f a member that outgrows the limit fails as a write
    // error, and nothing of it is left; the small one after it is written.
    const std::string archive = kCorpus + "/lh5-level1-mixed-1mb.lzh";
    TempDir work;
    RunAs limited;
    // Writing past this limit of 65536 bytes raises SIGXFSZ, which by default ends the process.
    // The write returns the error "File too large" only when that signal is ignored, blocked or
    // handled, so the exit code of 1 and the message also show that lzh outlives the signal.
    limited.fileSizeLimit = 64 * 1024;
    const fs::path target = work.path() / "target";
    Outcome o = Lzh({"x", "-C", target.string(), archive}, {}, limited);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "lzh: " + archive + ": mixed.bin: write error: File too large\n");
    EXPECT_EQ(FilesUnder(target), std::vector<fs::path>{"after.txt"});
    // Standard output goes to a file here because the size limit applies to regular files and
    // would not stop writes to a pipe. The error then names standard output, not the member.
    Outcome cat = Lzh({"cat", archive, "--", "mixed.bin"}, work.path() / "out", limited);
    EXPECT_EQ(cat.exitCode, 1);
    EXPECT_EQ(cat.err, "lzh: write error on standard output: File too large\n");

    // A target directory that cannot be made says why.
    RunAs readOnly;
    readOnly.readOnly = work.path() / "ro";
    // The directory has to exist before the run, since it is the place that is made read-only for
    // the child.
    fs::create_directory(readOnly.readOnly);
    const std::string inside = (readOnly.readOnly / "new" / "dir").string();
    Outcome ro = Lzh({"x", "-C", inside, archive}, {}, readOnly);
    if (ro.exitCode == kNoReadOnlyMount) GTEST_SKIP() << "no user namespaces to make a read-only file system in";
    // A target that cannot be used at all ends with 2, before any member is tried. In the next run
    // the target exists, so each member fails by itself and the code is 1.
    EXPECT_EQ(ro.exitCode, 2);
    EXPECT_EQ(ro.err,
              "lzh: " + archive + ": cannot use \"" + inside + "\" as the target directory: Read-only file system\n");
    // The two members fail at different steps: data/table.bin needs the directory data first,
    // while one.txt gets as far as creating its file. Each message names the step that failed.
    Outcome files =
        Lzh({"x", "-C", readOnly.readOnly.string(), kCorpus + "/lh0-level2.lzh", "data/*", "one.txt"}, {}, readOnly);
    EXPECT_EQ(files.exitCode, 1);
    EXPECT_EQ(files.err, "lzh: " + kCorpus +
                             "/lh0-level2.lzh: data/table.bin: cannot create directory \"data\": "
                             "Read-only file system\nlzh: " +
                             kCorpus +
                             "/lh0-level2.lzh: one.txt: cannot create a file "
                             "here: Read-only file system\n");
}

// A level-2 UNIX symbolic link member "name|target".
std::string LinkMember(const std::string& name, const std::string& target) {
    // The two bytes are the UNIX mode, low byte first: 0xA1FF, or 0120777 in octal, which is the
    // symbolic link type with all permission bits. The member has no data, as the target is
    // carried in the name after the bar.
    return Level2Member("", {{0x01, name + "|" + target}, {0x50, std::string("\xFF\xA1", 2)}}, 'U', "-lhd-");
}

// Splits the name at its last slash, because a header keeps the file name (0x01) and the directory
// (0x02) apart and uses the byte 0xFF as separator. "up/escaped.txt" becomes "escaped.txt" and
// "up\xFF", with the closing separator kept. A name without a slash gets no directory header.
std::string FileMember(const std::string& name, const std::string& data) {
    std::string directory, file = name;
    if (size_t slash = name.rfind('/'); slash != std::string::npos) {
        directory = name.substr(0, slash + 1);
        file = name.substr(slash + 1);
        std::replace(directory.begin(), directory.end(), '/', '\xFF');
    }
    std::vector<std::pair<uint8_t, std::string>> extended = {{0x01, file}};
    if (!directory.empty()) extended.push_back({0x02, directory});
    return Level2Member(data, extended, 'U');
}

// Most links are followed by a member that would be written through them. Links that are created
// make such a member fail. Links that are skipped leave the name free, so up/escaped.txt and
// abs/escaped.txt land in ordinary directories.
TEST(LzhExtract, SymbolicLinksAreCreatedAndNeverFollowed) {
    TempDir work;
    const fs::path target = work.path() / "target";
    const fs::path outside = work.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(target / "sub");
    fs::create_symlink("../outside", target / "found");  // already on disk
    fs::create_symlink("sub", target / "replaced");
    // Members are handled in this order, so each link has to stand before the file that uses its
    // name. The target ../sub of sub/back climbs only to the target directory and is accepted. In
    // x/../.. the place reached depends on what x is, so it is skipped. The closing zero byte ends
    // the archive.
    const fs::path archive = WriteBytes(work.path() / "links.lzh",
                                        LinkMember("up", "..") + FileMember("up/escaped.txt", "x") +
                                            LinkMember("abs", outside.string()) + FileMember("abs/escaped.txt", "x") +
                                            LinkMember("inner", "sub") + FileMember("inner/escaped.txt", "x") +
                                            LinkMember("chain", "inner") + FileMember("chain/escaped.txt", "x") +
                                            LinkMember("sub/back", "../sub") + LinkMember("sub/deep", "x/../..") +
                                            FileMember("found/escaped.txt", "x") +
                                            FileMember("replaced", "now a file") + '\0');
    Outcome o = Lzh({"x", "-C", target.string(), archive.string()});
    EXPECT_EQ(o.exitCode, 1);
    const std::string where = "lzh: " + archive.string() + ": ";
    const std::string hint = " (--unsafe-links creates it)\n";
    EXPECT_EQ(o.err, where + "up -> ..: skipped: its target leads outside the target directory" + hint + where +
                         "abs -> " + outside.string() + ": skipped: its target is an absolute path" + hint + where +
                         "inner/escaped.txt: refused: \"inner\" is a symbolic link\n" + where +
                         "chain/escaped.txt: refused: \"chain\" is a symbolic link\n" + where +
                         "sub/deep -> x/../..: skipped: its target has a \"..\" after a named component" + hint +
                         where + "found/escaped.txt: refused: \"found\" is a symbolic link\n" + where +
                         "replaced: already exists (use -f to overwrite)\n");
    EXPECT_EQ(o.out,
              "extracted up/escaped.txt\nextracted abs/escaped.txt\nextracted inner -> sub\n"
              "extracted chain -> inner\nextracted sub/back -> ../sub\n");
    EXPECT_EQ(fs::read_symlink(target / "inner"), "sub");
    EXPECT_EQ(fs::read_symlink(target / "chain"), "inner");
    EXPECT_EQ(fs::read_symlink(target / "sub/back"), "../sub");
    EXPECT_EQ(Slurp(target / "up/escaped.txt"), "x");  // a directory of its own, not through the link
    EXPECT_TRUE(fs::is_empty(outside));
    // Both inner and chain lead to sub, which lies inside the target, yet nothing may be written
    // through them either. If it were, escaped.txt would show up here beside back.
    EXPECT_EQ(FilesUnder(target / "sub"), std::vector<fs::path>{"back"});

    // With -f a member replaces a link on disk; the link's target is untouched.
    Outcome forced = Lzh({"x", "-f", "-C", target.string(), archive.string(), "--", "replaced"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(target / "replaced"));
    EXPECT_EQ(Slurp(target / "replaced"), "now a file");
    EXPECT_EQ(FilesUnder(target / "sub"), std::vector<fs::path>{"back"});

    // --unsafe-links creates them, and still never writes through them.
    TempDir second;
    Outcome unsafe = Lzh({"x", "--unsafe-links", "-C", second.path().string(), archive.string()});
    EXPECT_EQ(fs::read_symlink(second.path() / "up"), "..");
    EXPECT_NE(unsafe.err.find("up/escaped.txt: refused: \"up\" is a symbolic link"), std::string::npos) << unsafe.err;
    EXPECT_TRUE(fs::is_empty(outside));
    // The link up now points to the directory above the target, so a write through it would land
    // beside the target, not in outside. That is why both places are checked.
    EXPECT_FALSE(fs::exists(second.path().parent_path() / "escaped.txt"));
}

TEST(LzhExtract, RealSymbolicLinkArchives) {
    TempDir target;
    const std::string h1 = kCorpus + "/realworld/lha_unix114i/h1_symlink.lzh";
    const std::string h2 = kCorpus + "/realworld/lha_unix114i/h2_symlink3.lzh";
    EXPECT_NE(Lzh({"list", h1}).out.find("  symlink -> target\n"), std::string::npos);
    Outcome o = Lzh({"extract", "-C", target.path().string(), h1, h2});
    // A link that is skipped for its target is reported but does not count as a failure. The exit
    // code of 1 in the test before comes from its refused and already existing members.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "extracted symlink -> target\n");
    EXPECT_EQ(o.err, "lzh: " + h2 +
                         ": subdir/symlink -> /absolute/path: skipped: its target is an absolute path "
                         "(--unsafe-links creates it)\n");
    EXPECT_EQ(fs::read_symlink(target.path() / "symlink"), "target");
    struct stat st {};
    // The link's target does not exist in this directory, so stat would fail. The time checked is
    // the link's own, which only lstat shows.
    ASSERT_EQ(lstat((target.path() / "symlink").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1262304000);
}

// Covers the ways a stored name can point elsewhere: ".." at the start or further in, a leading
// separator, a drive prefix, and a directory that is really a link. Only the leading separator is
// repaired, with a notice; the others are refused, and the last member shows that extraction goes
// on.
TEST(LzhExtract, UnsafeNamesAreRefusedAndTheRestExtracted) {
    TempDir work;
    const fs::path target = work.path() / "target";
    const fs::path outside = work.path() / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    fs::create_symlink(outside, target / "planted");
    const fs::path archive = WriteArchive(work.path() / "hostile.lzh", {
                                                                           {"..\\escaped.txt", "x"},
                                                                           {"a\\..\\..\\escaped.txt", "x"},
                                                                           {"\\root-level\\escaped.txt", "x"},
                                                                           {"C:\\escaped.txt", "x"},
                                                                           {"planted\\escaped.txt", "x"},
                                                                           {"safe\\kept.txt", "kept"},
                                                                       });
    Outcome o = Lzh({"extract", "-C", target.string(), archive.string()});
    EXPECT_EQ(o.exitCode, 1);
    const std::string where = "lzh: " + archive.string() + ": ";
    EXPECT_EQ(o.err, where + "../escaped.txt: refused: the name has a \"..\" component\n" + where +
                         "a/../../escaped.txt: refused: the name has a \"..\" component\n" + where +
                         "removing leading '/' from member names\n" + where +
                         "C:/escaped.txt: refused: the name has a drive prefix\n" + where +
                         "planted/escaped.txt: refused: \"planted\" is a symbolic link\n");
    EXPECT_EQ(o.out, "extracted root-level/escaped.txt\nextracted safe/kept.txt\n");
    EXPECT_EQ(Slurp(target / "safe/kept.txt"), "kept");
    EXPECT_TRUE(FilesUnder(outside).empty());
    // The listing starts one level above the target, because ..\escaped.txt and
    // a\..\..\escaped.txt would both end up directly in the work directory. The planted link is
    // listed as an entry and not entered.
    EXPECT_EQ(FilesUnder(work.path()),
              (std::vector<fs::path>{"hostile.lzh", "target/planted", "target/root-level/escaped.txt",
                                     "target/safe/kept.txt"}));
}

// The unknown method costs only its own member: its packed data is passed over, so the header of
// plain.txt is still found.
TEST(LzhExtract, UnsupportedMethodIsNamedAndOthersStillExtract) {
    TempDir work;
    const fs::path archive = WriteArchive(work.path() / "methods.lzh", {
                                                                           {"future.bin", "abcdef", "-lh9-"},
                                                                           {"plain.txt", "plain"},
                                                                       });
    TempDir target;
    Outcome o = Lzh({"x", "-C", target.path().string(), archive.string()});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "lzh: " + archive.string() + ": future.bin: unsupported method -lh9-\n");
    EXPECT_EQ(FilesUnder(target.path()), std::vector<fs::path>{"plain.txt"});
}

TEST(LzhExtract, InterruptLeavesNoFileUnderItsFinalName) {
    // Ctrl-C (SIGINT) and SIGTERM both cancel the member in hand; the exit
    // status says which.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        TempDir work;
        // The archive has to be large, since the signal must arrive while the member is still
        // being written. With a small one lzh could be done before kill is reached.
        const fs::path archive = WriteLargeStoredArchive(work.path() / "big.lzh");
        const fs::path target = work.path() / "target";
        // Made beforehand because directory_iterator throws on a missing directory, and the loop
        // below may look before lzh has started.
        fs::create_directories(target);
        TempDir outputs;
        pid_t child = Start({"extract", "-C", target.string(), archive.string()}, outputs.path());
        // Wait for the temporary file to be written to, then send the signal.
        bool writing = false;
        // Polls at least every half millisecond of sleep for up to 20000 rounds, so it waits some
        // ten seconds before giving up. A size above zero shows that data is flowing, not just
        // that a file was created.
        for (int i = 0; i < 20000 && !writing; ++i) {
            for (const auto& entry : fs::directory_iterator(target))
                writing = writing || (entry.is_regular_file() && entry.file_size() > 0);
            if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(writing);
        kill(child, signal);
        Outcome o = Finish(child, outputs.path());
        EXPECT_EQ(o.exitCode, status);
        EXPECT_EQ(o.err, "lzh: " + archive.string() + ": big.bin: cancelled\n");
        EXPECT_TRUE(FilesUnder(target).empty());
    }
}

}  // namespace

namespace {

TEST(LzhExtract, AbsoluteNamesExtractInsideTheTarget) {
    // MacLHA's and LHMelt's "full path" archives; a name of separators only
    // is skipped.
    for (const std::string name : {"maclha_224/l2_full_subdir.lzh", "lhmelt_16536/h1_subdir.lzh"}) {
        SCOPED_TRACE(name);
        TempDir target;
        const std::string archive = kCorpus + "/realworld/" + name;
        Outcome o = Lzh({"x", "-C", target.path().string(), archive});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "lzh: " + archive + ": removing leading '/' from member names\n");
        for (const ExpectedMember& m : Expected(kCorpus + "/realworld", name)) {
            // The stored names begin with a separator, which lzh removes. Dropping it here also
            // matters for the test: joining an absolute path with operator/ would discard the
            // target.
            const fs::path path = target.path() / m.name.substr(1);
            EXPECT_EQ(Sha256(path), (*m.entry)["sha256"]) << path;
        }
    }
    TempDir work;
    // The first name is two backslashes, shown as "//" in the message, and the second is \x.txt.
    // With -q the notice about removed leading separators is silent, although x.txt loses one,
    // while the skipped member is still reported. Neither makes the run fail.
    const fs::path archive = WriteArchive(work.path() / "root.lzh", {{"\\\\", "", "-lhd-"}, {"\\x.txt", "x"}});
    Outcome o = Lzh({"x", "-q", "-C", (work.path() / "t").string(), archive.string()});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "lzh: " + archive.string() +
                         ": //: skipped: nothing is left of the name without its leading separators\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Slurp(work.path() / "t/x.txt"), "x");
}

TEST(LzhExtract, UnixPermissionBitsAreRestoredUnderTheUmask) {
    TempDir work;
    // Gives the mode as the header stores it, low byte first: 040555 is 0x416D and becomes the
    // bytes 6D 41.
    auto mode = [](uint16_t m) { return std::string{char(m & 0xFF), char(m >> 8)}; };
    // The directory locked comes first and has no write bit, yet tool must still be written into
    // it. Its permissions therefore have to wait until its contents are in place.
    const fs::path archive =
        WriteBytes(work.path() / "modes.lzh",
                   Level2Member("", {{0x01, ""}, {0x02, std::string("locked\xFF")}, {0x50, mode(040555)}}, 'U',
                                "-lhd-") +
                       Level2Member("run", {{0x01, "tool"}, {0x02, std::string("locked\xFF")}, {0x50, mode(0106775)}}) +
                       Level2Member("sec", {{0x01, "secret"}, {0x50, mode(0100600)}}) + '\0');
    RunAs run;
    // Set explicitly so the results do not depend on who runs the test. For tool, 0106775 loses
    // the file type and special bits to become 0775, and the umask 022 then gives 0755.
    run.umask = 022;
    const fs::path target = work.path() / "t";
    Outcome o = Lzh({"x", "-C", target.string(), archive.string()}, {}, run);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(fs::status(target / "locked").permissions(), fs::perms(0555));
    EXPECT_EQ(fs::status(target / "locked/tool").permissions(), fs::perms(0755));  // no setuid, sticky or g+w
    EXPECT_EQ(fs::status(target / "secret").permissions(), fs::perms(0600));
    // Entries cannot be deleted from a directory without write permission, so it is given back
    // before the temporary directory goes away.
    fs::permissions(target / "locked", fs::perms(0755));

    // Without the stored bits only the umask counts: a directory gets 0777 less 022, which is
    // 0755, and a file 0666 less 022, which is 0644, even where the archive says 0600.
    const fs::path plain = work.path() / "p";
    ASSERT_EQ(Lzh({"x", "--no-same-permissions", "-C", plain.string(), archive.string()}, {}, run).exitCode, 0);
    EXPECT_EQ(fs::status(plain / "locked").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(plain / "secret").permissions(), fs::perms(0644));
}

TEST(LzhExtract, TimesAndDirectoriesOfRealArchives) {
    // A DOS time is local time: 2010-01-01 00:00:00 in Tokyo is
    // 2009-12-31 15:00:00 UTC, as lhasa gives.
    TempDir work;
    const fs::path archive = WriteArchive(work.path() / "dos.lzh", {{"new-year.txt", "x"}});
    {
        std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
        std::string h = StoredHeader("new-year.txt", 1, Crc16("x"));
        // These four bytes are the DOS time and date, low byte first. The time is zero and the
        // date 0x3C21 splits into year 30 after 1980, month 1 and day 1.
        h.replace(15, 4, std::string{char(0), char(0), char(0x21), char(0x3C)});  // 2010-01-01 00:00:00
        unsigned sum = 0;
        // The sum covers the header after its first two bytes, the size and the checksum itself,
        // and keeps the low eight bits. It has to be computed again after the time is changed, or
        // the header would no longer match it.
        for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
        h[1] = char(sum & 0xFF);
        file.write(h.data(), static_cast<std::streamsize>(h.size()));
    }
    RunAs tokyo;
    tokyo.zone = "Asia/Tokyo";
    // The two results differ by 32400 seconds, the nine hours of Tokyo. With --utc the stored time
    // is taken as UTC and the child's zone has no effect.
    for (const auto& [options, expected] :
         std::vector<std::pair<std::vector<std::string>, long>>{{{}, 1262271600}, {{"--utc"}, 1262304000}}) {
        const fs::path target = work.path() / (options.empty() ? "local" : "utc");
        std::vector<std::string> args = {"x", "-C", target.string(), archive.string()};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(Lzh(args, {}, tokyo).exitCode, 0);
        struct stat st {};
        ASSERT_EQ(stat((target / "new-year.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, expected);
    }

    // Amiga LhA 1.22 stores a directory as an empty -lh0- member.
    TempDir target;
    const std::string amiga = kCorpus + "/realworld/lha_amiga_122/lh0_dirs_bug.lzh";
    Outcome o = Lzh({"x", "-C", target.path().string(), amiga});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The empty member is made a directory without any error, while an entry named as a directory
    // that holds data, like full/ above, is reported and skipped.
    EXPECT_TRUE(fs::is_directory(target.path() / "MainDir/02_EmptyDir"));
    EXPECT_NE(o.out.find("extracted MainDir/02_EmptyDir/\n"), std::string::npos) << o.out;
}

TEST(LzhExtract, DryRunWritesNothingAndQuietSaysOnlyErrors) {
    TempDir work;
    const fs::path target = work.path() / "target";
    const std::string archive = kCorpus + "/lh5-level2-dirs.lzh";
    Outcome dry = Lzh({"x", "-n", "-C", target.string(), archive});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("would extract docs/intro.txt\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(target));

    Outcome quiet = Lzh({"x", "-q", "-C", target.string(), archive});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(fs::exists(target / "docs/intro.txt"));
    // The files from the quiet run are now in the way. This shows that -q drops the progress lines
    // but not the errors.
    Outcome again = Lzh({"x", "-q", "-C", target.string(), archive});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("docs/intro.txt: already exists"), std::string::npos);
}

// What a dry run says, put as the real run puts it.
std::string AsDone(std::string said) {
    // After each replacement the search goes on behind the new text, so nothing is scanned twice.
    // "would extract a" becomes "extracted a", and the position moves on by the ten characters of
    // "extracted ".
    for (const auto& [would, did] : {std::pair<std::string, std::string>{"would extract ", "extracted "},
                                     {"would keep existing ", "kept existing "}})
        for (size_t at = 0; (at = said.find(would, at)) != std::string::npos; at += did.size())
            said.replace(at, would.size(), did);
    return said;
}

TEST(LzhExtract, DryRunSaysWhatARealRunWouldDo) {
    TempDir work;
    // Against what the target holds (a file, a file where a directory is
    // wanted) and what members before make (the same name again, a file
    // where a directory is wanted).
    const std::string archive = WriteArchive(work.path() / "a.lzh", {{"old.txt", "new"},
                                                                     {"new.txt", "new"},
                                                                     {"file\\in.txt", "new"},
                                                                     {"twice.txt", "first"},
                                                                     {"twice.txt", "second"},
                                                                     {"made", "a file"},
                                                                     {"made\\in.txt", "new"}})
                                    .string();
    // Each option set gets the same starting state in a directory of its own, since the real run
    // changes what it finds.
    const auto prepare = [&](const fs::path& target) {
        fs::create_directories(target);
        std::ofstream(target / "old.txt") << "mine";
        std::ofstream(target / "file") << "mine";
    };
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-k"}, {"-f"}}) {
        SCOPED_TRACE(options.empty() ? "no option" : options[0]);
        const fs::path target = work.path() / ("target" + (options.empty() ? "" : options[0]));
        prepare(target);
        std::vector<std::string> args = {"x", "-C", target.string(), archive};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> dryArgs = args;
        dryArgs.push_back("-n");
        // The dry run must come first: after the real one the target would hold the extracted
        // files and the two reports could not agree. The checks that follow show it left the
        // target as prepare made it.
        Outcome dry = Lzh(dryArgs);
        EXPECT_EQ(FilesUnder(target), (std::vector<fs::path>{"file", "old.txt"}));
        EXPECT_EQ(Slurp(target / "old.txt"), "mine");
        Outcome real = Lzh(args);
        EXPECT_EQ(dry.exitCode, real.exitCode);
        EXPECT_EQ(AsDone(dry.out), real.out);
        EXPECT_EQ(dry.err, real.err);
        // The options -k and -f settle names that already exist, but neither puts a directory
        // where a file stands, as file\in.txt and made\in.txt need. Without an error in each
        // round, comparing the error texts would prove little.
        EXPECT_NE(real.err, "");  // each option set meets something that fails
    }
    // A dry run makes no target directory; one still missing holds nothing.
    Outcome fresh = Lzh({"x", "-n", "-C", (work.path() / "none").string(), archive});
    EXPECT_FALSE(fs::exists(work.path() / "none"));
    EXPECT_EQ(fresh.exitCode, 1);
    EXPECT_EQ(fresh.err, "lzh: " + archive + ": twice.txt: already exists (use -f to overwrite)\nlzh: " + archive +
                             ": made/in.txt: \"made\" exists and is not a directory\n");
}

}  // namespace
