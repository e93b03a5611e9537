// lzh create, add and delete: what is stored and under which names, what
// is kept byte for byte, and that nothing half-written is ever left.
#include <regex>

#include "lzh_cli.h"
#include "sample_content.h"

namespace {

using namespace lzhcli;

// Parent directories are made first, so a nested path can be written in one call. Opening the
// stream this way empties an existing file, which lets a test replace a file's contents by writing
// it again.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The generated bytes are copied into a string, the type that WriteFile takes and Slurp's result
// is compared with.
std::string Text(size_t size, uint32_t seed) {
    const testing_support::Content c = testing_support::TextBytes(size, seed);
    return std::string(c.begin(), c.end());
}

// A tree of files, directories and links, with modes and times of its own.
void MakeTree(const fs::path& root) {
    WriteFile(root / "readme.txt", Text(20000, 1));
    WriteFile(root / "docs/guide.txt", Text(300000, 2));
    WriteFile(root / "docs/empty.txt", "");
    WriteFile(root / "docs/deep/er/one", "1");
    fs::create_directories(root / "void");
    // The target is resolved from docs/, where the link lives, so it points to readme.txt at the
    // root and stays inside the tree.
    fs::create_symlink("../readme.txt", root / "docs/readme-link");
    // These modes are set outright because a newly made file or directory takes its mode from the
    // umask, which differs between machines.
    chmod((root / "docs/guide.txt").c_str(), 0640);
    chmod((root / "docs/deep").c_str(), 0750);
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time, a whole second long past. It has to be set after the file is written, since writing
    // would move it to the present.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    utimensat(AT_FDCWD, (root / "readme.txt").c_str(), times, 0);
}

// Every file and link of the tree, with what matters of each.
std::map<std::string, std::string> Described(const fs::path& root) {
    std::map<std::string, std::string> seen;
    // The iterator does not descend into links to directories, so a link counts as one entry and
    // its target is not walked twice.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes the link itself; stat would report the type and mode of its target, and
        // the link branch below would not be reached.
        lstat(entry.path().c_str(), &st);
        // The mask keeps the file type and the nine permission bits and drops setuid, setgid and
        // sticky. A regular file of mode 0640 is 0100640 in octal, so its text starts with 33184.
        std::string what = std::to_string(st.st_mode & 0170777);
        // The time is compared for regular files alone, in whole seconds. Directories are held to
        // their type and mode.
        if (S_ISREG(st.st_mode)) what += " " + Sha256(entry.path()) + " " + std::to_string(st.st_mtime);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
        // Keys are relative to the root, so two trees in different places compare equal.
        // Directories get an entry too, which is how a lost empty one would show.
        seen[entry.path().lexically_relative(root).string()] = what;
    }
    return seen;
}

// The members' names and header offsets, from lzh list --json.
std::vector<std::pair<std::string, uint64_t>> Layout(const fs::path& archive) {
    const Outcome o = Lzh({"list", "--json", archive.string()});
    std::vector<std::pair<std::string, uint64_t>> layout;
    // The lazy middle part pairs a name with the nearest header_offset after it; a greedy one
    // would run on to the last offset it could reach. A dot does not match a line break here, so
    // both fields must stand on one line.
    const std::regex member("\"name\":\"([^\"]*)\".*?\"header_offset\":([0-9]+)");
    for (auto m = std::sregex_iterator(o.out.begin(), o.out.end(), member); m != std::sregex_iterator(); ++m)
        layout.emplace_back((*m)[1], std::stoull((*m)[2]));
    return layout;
}

// Each member's bytes (header and data), by name.
std::map<std::string, std::string> MemberBytes(const fs::path& archive) {
    const std::string bytes = Slurp(archive);
    const auto layout = Layout(archive);
    std::map<std::string, std::string> members;
    for (size_t i = 0; i < layout.size(); ++i) {
        // A member runs up to the next one's header, and the last one up to the single end byte.
        // With headers at 0 and 50 in a file of 121 bytes, the slices are 0 to 50 and 50 to 120.
        // This needs the list to be in file order with no gaps between members.
        const uint64_t end = i + 1 < layout.size() ? layout[i + 1].second : bytes.size() - 1;  // the end mark
        members[layout[i].first] = bytes.substr(layout[i].second, end - layout[i].second);
    }
    return members;
}

// Looks at the directory's direct entries and not below them, so callers pass the directory that
// holds the archive.
bool NoTemporaryFiles(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().starts_with(".lzh-")) return false;
    return true;
}

TEST(LzhWrite, CreateThenExtractGivesTheTreeBack) {
    // The sets mix methods, efforts, header levels and a thread count, and also the ways of
    // spelling an option, such as "--level", "0" against "--level=1".
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {}, {"-lh7", "-9"}, {"-m", "lh6", "-1", "--level", "0"}, {"-lh0", "--level=1"}, {"-j", "4", "-lh5"}}) {
        std::string shown;
        for (const std::string& o : options) shown += o + " ";
        SCOPED_TRACE(shown);
        // A new directory for every option set: create without -f refuses an archive that is
        // already there, and files left from an earlier extraction could hide a missing one.
        TempDir work;
        MakeTree(work.path() / "tree");
        std::vector<std::string> args = {"create", "-q", (work.path() / "t.lzh").string()};
        args.insert(args.end(), options.begin(), options.end());
        // With -C the names start at "tree", so extracting into out gives out/tree, the path
        // compared below.
        args.insert(args.end(), {"-C", work.path().string(), "tree"});
        Outcome o = Lzh(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.out, "");
        o = Lzh({"test", "-q", (work.path() / "t.lzh").string()});
        EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
        o = Lzh({"extract", "-q", "-C", (work.path() / "out").string(), (work.path() / "t.lzh").string()});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        // One comparison covers missing and extra entries as well as changed contents, modes,
        // times and link targets, because all of them are in the two maps.
        EXPECT_EQ(Described(work.path() / "out/tree"), Described(work.path() / "tree"));
        EXPECT_TRUE(NoTemporaryFiles(work.path()));
    }
}

TEST(LzhWrite, MethodEffortAndLevelAreAsAsked) {
    TempDir work;
    // The long text gives the chosen method something to compress, while the two bytes of "tiny"
    // are there for the case where compression cannot help.
    WriteFile(work.path() / "t.txt", Text(100000, 3));
    WriteFile(work.path() / "tiny", "ab");
    // The first row fixes the defaults, lh5 at level 2. The others show that a method may be
    // written with or without its closing dash, and in capitals.
    const struct {
        std::vector<std::string> options;
        const char* method;
        const char* level;
    } cases[] = {
        {{}, "-lh5-", "2"},
        {{"-lh7"}, "-lh7-", "2"},
        {{"-lh6-", "--level", "1"}, "-lh6-", "1"},
        {{"--method=LH7", "--level=0"}, "-lh7-", "0"},
        {{"-lh0"}, "-lh0-", "2"},
    };
    for (const auto& c : cases) {
        // Every pass writes the same archive, so -f is needed from the second one on.
        std::vector<std::string> args = {"create", "-f", (work.path() / "a.lzh").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-C", work.path().string(), "t.txt", "tiny"});
        Outcome o = Lzh(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        o = Lzh({"list", "--json", (work.path() / "a.lzh").string()});
        EXPECT_NE(o.out.find(std::string("\"method\":\"") + c.method), std::string::npos) << c.method;
        EXPECT_NE(o.out.find(std::string("\"header_level\":") + c.level), std::string::npos) << c.level;
        // Two bytes never get smaller: stored as they are.
        EXPECT_NE(o.out.find("\"name\":\"tiny\",\"stored_name_hex\":\"74696e79\",\"kind\":\"file\",\"size\":2,"
                             "\"packed_size\":2"),
                  std::string::npos);
    }
    // Mistakes in the command line end with status 2, unlike a run that fails at its work, which
    // ends with 1 in the tests below. The message is checked too, so that one kind of mistake
    // cannot pass for another.
    for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"create", "x.lzh", "-m", "lh4", "f"}, "the methods written are lh0, lh5, lh6 and lh7"},
             {{"create", "x.lzh", "--level", "3", "f"}, "--level wants a header level from 0 to 2"},
             {{"create", "x.lzh"}, "create needs the files to take in"},
             {{"delete", "x.lzh"}, "delete needs the members to remove"},
             {{"create", "-", "f"}, "create writes an archive file"},
             {{"create", "x.lzh", "--encoding", "koi8-r", "f"}, "names can be written in UTF-8, CP932 or Latin-1"},
         }) {
        const Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, 2) << why;
        EXPECT_NE(o.err.find(why), std::string::npos) << o.err;
    }
}

TEST(LzhWrite, CreateRefusesToReplaceAnArchiveUnlessForced) {
    TempDir work;
    WriteFile(work.path() / "f", "data");
    // The old file is not an archive at all; its existence is enough for create to refuse, and -f
    // replaces it all the same.
    WriteFile(work.path() / "a.lzh", "precious");
    Outcome o = Lzh({"create", (work.path() / "a.lzh").string(), "-C", work.path().string(), "f"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("exists (use -f to replace it, or lzh add)"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(work.path() / "a.lzh"), "precious");
    o = Lzh({"create", "-f", (work.path() / "a.lzh").string(), "-C", work.path().string(), "f"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(Lzh({"cat", (work.path() / "a.lzh").string()}).out, "data");
}

// Names are relative, links stay links, and the archive never takes
// itself in; each says so.
TEST(LzhWrite, UnsafeInputsGetTheSafeResultAndANotice) {
    TempDir work;
    // The -C directory lies one level below up.txt, so "../up.txt" names a real file outside it.
    const fs::path here = work.path() / "here";
    WriteFile(work.path() / "up.txt", "up");
    WriteFile(here / "in.txt", "in");
    fs::create_symlink("/etc/passwd", here / "outside-link");
    const std::string absolute = (work.path() / "up.txt").string();
    const fs::path archive = here / "self.lzh";
    // The same file goes in twice, by a climbing path and by an absolute one, and ends up under
    // two different names. The "." then takes in the directory's contents.
    Outcome o = Lzh({"create", archive.string(), "-C", here.string(), "../up.txt", absolute, "."});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("removing leading '/' from member names"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("removing \"..\" from member names"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("outside-link: a symbolic link to \"/etc/passwd\", stored as a link"), std::string::npos);
    o = Lzh({"list", "-1", archive.string()});
    // Dropping the first character removes the leading slash: "/tmp/w/up.txt" is stored as
    // "tmp/w/up.txt".
    const std::string upStored = absolute.substr(1);
    EXPECT_EQ(o.out, "up.txt\n" + upStored + "\nin.txt\noutside-link\n");

    // The archive among the inputs: add takes everything else.
    WriteFile(here / "more.txt", "more");
    // This time the archive exists before the walk of "." starts, so the walk comes upon it.
    o = Lzh({"add", archive.string(), "-C", here.string(), "."});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.err.find("self.lzh: the archive itself; passed over"), std::string::npos) << o.err;
    o = Lzh({"list", "-1", archive.string()});
    // Members that were there keep their places, even those given again, and the new one goes to
    // the end.
    EXPECT_EQ(o.out, "up.txt\n" + upStored + "\nin.txt\noutside-link\nmore.txt\n");
    // Extracting keeps the link out unless asked.
    o = Lzh({"extract", "-C", (work.path() / "out").string(), archive.string()});
    // symlink_status looks at the link itself. Following it would report a link with a missing
    // target as absent, and the check would pass for the wrong reason.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work.path() / "out/outside-link")));
    EXPECT_EQ(Slurp(work.path() / "out/up.txt"), "up");
}

TEST(LzhWrite, AddReplacesOneMemberAndKeepsTheOthersByteForByte) {
    TempDir work;
    MakeTree(work.path() / "tree");
    const fs::path archive = work.path() / "t.lzh";
    ASSERT_EQ(Lzh({"create", "-lh7", archive.string(), "-C", work.path().string(), "tree"}).exitCode, 0);
    // Taken before the files change, as the reference for what add must leave alone.
    const std::map<std::string, std::string> before = MemberBytes(archive);
    const auto layoutBefore = Layout(archive);
    WriteFile(work.path() / "tree/docs/guide.txt", "a new guide");
    WriteFile(work.path() / "tree/new.txt", "new");
    // Another method and level for the new ones: the kept ones stay as they were.
    Outcome o = Lzh({"add", "-lh5", "--level", "1", archive.string(), "-C", work.path().string(), "tree/docs/guide.txt",
                     "tree/new.txt"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // "added" is padded to the width of "replaced", so the names line up.
    EXPECT_EQ(o.out, "replaced tree/docs/guide.txt\nadded    tree/new.txt\n");
    const std::map<std::string, std::string> after = MemberBytes(archive);
    const auto layoutAfter = Layout(archive);
    // An assertion and not an expectation, because the loop below indexes layoutAfter by positions
    // of layoutBefore.
    ASSERT_EQ(layoutAfter.size(), layoutBefore.size() + 1);
    for (size_t i = 0; i < layoutBefore.size(); ++i) EXPECT_EQ(layoutAfter[i].first, layoutBefore[i].first);
    EXPECT_EQ(layoutAfter.back().first, "tree/new.txt");
    // The slices include the headers, so a kept member rewritten at the new level 1 would fail
    // even with its data intact. Offsets may shift, as the slices are looked up by name.
    for (const auto& [name, bytes] : before) {
        if (name == "tree/docs/guide.txt") {
            EXPECT_NE(after.at(name), bytes);
        } else {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    }
    EXPECT_EQ(Lzh({"cat", archive.string(), "tree/docs/guide.txt"}).out, "a new guide");
    EXPECT_EQ(Lzh({"test", "-q", archive.string()}).exitCode, 0);
    EXPECT_TRUE(NoTemporaryFiles(work.path()));
}

TEST(LzhWrite, DeleteRemovesWhatIsNamedAndKeepsTheRest) {
    TempDir work;
    MakeTree(work.path() / "tree");
    const fs::path archive = work.path() / "t.lzh";
    ASSERT_EQ(Lzh({"create", archive.string(), "-C", work.path().string(), "tree"}).exitCode, 0);
    const std::map<std::string, std::string> before = MemberBytes(archive);
    // Naming a directory removes everything below it as well, and the star matches across slashes:
    // "*.txt" takes tree/readme.txt.
    Outcome o = Lzh({"delete", archive.string(), "tree/docs", "*.txt"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const std::map<std::string, std::string> after = MemberBytes(archive);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : after) {
        left.push_back(name);
        EXPECT_EQ(bytes, before.at(name)) << name;
    }
    // The map yields names in sorted order, so this list shows which members are left and not
    // their order in the archive.
    EXPECT_EQ(left, (std::vector<std::string>{"tree/", "tree/void/"}));
    // A pattern that matches nothing fails and changes nothing.
    const std::string whole = Slurp(archive);
    o = Lzh({"delete", archive.string(), "nothing-like-it"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("no member matches \"nothing-like-it\""), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(archive), whole);
}

// A damaged archive is not rewritten: a member could be lost.
TEST(LzhWrite, AddAndDeleteRefuseADamagedArchive) {
    TempDir work;
    // Work is done on a copy, since the commands below are asked to change the archive in place.
    fs::copy_file(kCorpus + "/damaged-truncated.lzh", work.path() / "d.lzh");
    WriteFile(work.path() / "f", "f");
    const std::string whole = Slurp(work.path() / "d.lzh");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", (work.path() / "d.lzh").string(), "-C", work.path().string(), "f"},
          std::vector<std::string>{"delete", (work.path() / "d.lzh").string(), "*"}}) {
        const Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find("cannot be rewritten without losing members"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("the archive is as it was"), std::string::npos) << o.err;
        EXPECT_EQ(Slurp(work.path() / "d.lzh"), whole);
    }
}

// A member that cannot be read is left out, said, and the rest written.
TEST(LzhWrite, AnUnreadableInputIsLeftOutAndTheRunFails) {
    TempDir work;
    WriteFile(work.path() / "ok", "fine");
    // -L has create follow links, so this one leads to a file that does not exist and fails just
    // as the missing name does.
    fs::create_symlink("nowhere", work.path() / "dangling");
    const Outcome o = Lzh(
        {"create", "-L", (work.path() / "a.lzh").string(), "-C", work.path().string(), "ok", "dangling", "missing"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("lzh: dangling: No such file or directory"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("lzh: missing: No such file or directory"), std::string::npos) << o.err;
    // The status is 1, yet the archive is there with the one input that could be read.
    EXPECT_EQ(Lzh({"list", "-1", (work.path() / "a.lzh").string()}).out, "ok\n");
}

TEST(LzhWrite, ExcludesAndDirectoriesGiven) {
    TempDir work;
    MakeTree(work.path() / "tree");
    const fs::path archive = work.path() / "t.lzh";
    Outcome o = Lzh({"create", archive.string(), "-C", (work.path() / "tree").string(), "--exclude", "*.txt",
                     "--exclude=deep", "."});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    o = Lzh({"list", "-1", archive.string()});
    // "deep" shuts out a directory below the top together with its contents. The link stays
    // although its target ends in .txt, since the pattern is held against the link's own name.
    EXPECT_EQ(o.out, "docs/\ndocs/readme-link\nvoid/\n");
}

TEST(LzhWrite, NamesInEachEncoding) {
    TempDir work;
    // In CP932 the second byte of 表 is 0x5C, the code of a backslash, so the name also tries
    // byte-wise handling of separators.
    WriteFile(work.path() / "日本語/表示.txt", "x");
    WriteFile(work.path() / "café.txt", "y");
    // The hex is the name as stored. 日本語 takes three bytes a character in UTF-8 and two in CP932,
    // then ff where the directory's slash would be; in Latin-1 the é of café is the single byte
    // e9. The last row asks for characters that Latin-1 lacks.
    const struct {
        std::vector<std::string> options;
        std::string input, storedHex, encoding;
        int exitCode;
    } cases[] = {
        {{}, "日本語", "e697a5e69cace8aa9eff", "UTF-8", 0},
        {{"--encoding", "cp932"}, "日本語", "93fa967b8ceaff", "CP932", 0},
        {{"--encoding", "latin-1"}, "café.txt", "636166e92e747874", "CP1252", 0},
        {{"--encoding", "latin-1"}, "日本語", "", "", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create", "-f", (work.path() / "n.lzh").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-C", work.path().string(), c.input});
        Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.input << o.err;
        if (c.exitCode != 0) {
            EXPECT_NE(o.err.find("cannot hold"), std::string::npos) << o.err;
            continue;
        }
        o = Lzh({"list", "--json", (work.path() / "n.lzh").string()});
        EXPECT_NE(o.out.find("\"stored_name_hex\":\"" + c.storedHex + "\""), std::string::npos) << o.out;
        // No closing quote is looked for, because a directory is listed with a slash after its
        // name.
        EXPECT_NE(o.out.find("\"name\":\"" + c.input), std::string::npos) << o.out;
    }
}

// Ctrl-C while an archive is written: no archive, no temporary file, and
// the old archive of that name, if any, as it was.
TEST(LzhWrite, AnInterruptLeavesNoArchiveAndNoTemporaryFile) {
    TempDir work;
    // 48 MiB at effort 9 is meant to keep the command busy well past the moment the signal is
    // sent.
    const testing_support::Content big = testing_support::MixedBytes(48u << 20, 9);
    WriteFile(work.path() / "big.bin", std::string(big.begin(), big.end()));
    // The same bytes backwards give a second big input for the run with several threads.
    WriteFile(work.path() / "big2.bin", std::string(big.rbegin(), big.rend()));
    WriteFile(work.path() / "small", "small");
    const fs::path old = work.path() / "old.lzh";
    ASSERT_EQ(Lzh({"create", old.string(), "-C", work.path().string(), "small"}).exitCode, 0);
    const std::string oldBytes = Slurp(old);
    const std::string dir = work.path().string();
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"create", "-9", (work.path() / "new.lzh").string(), "-C", dir, "big.bin"},
             std::vector<std::string>{"create", "-9", "-f", old.string(), "-C", dir, "big.bin"},
             std::vector<std::string>{"add", "-9", old.string(), "-C", dir, "big.bin"},
             std::vector<std::string>{"create", "-9", "-j", "3", (work.path() / "new.lzh").string(), "-C", dir,
                                      "big.bin", "big2.bin", "small"},
         }) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        // The child's captured output goes to a directory apart from the one searched for
        // leftovers.
        TempDir outputs;
        const pid_t child = Start(args, outputs.path());
        // The signal has to arrive while the archive is being written. A run that had already
        // finished would not give the status 130 expected below.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        kill(child, SIGINT);
        const Outcome o = Finish(child, outputs.path());
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ(o.exitCode, 130) << o.err;
        EXPECT_NE(o.err.find("interrupted; the archive is as it was"), std::string::npos) << o.err;
        EXPECT_TRUE(NoTemporaryFiles(work.path()));
        EXPECT_FALSE(fs::exists(work.path() / "new.lzh"));
        // Checked after every case, so a run that harmed the old archive is caught before the next
        // one uses it.
        EXPECT_EQ(Slurp(old), oldBytes);
    }
}

}  // namespace
