// What lzh writes, read back by every reader: our own and the peers
// scripts/setup installs (lhasa, bsdtar, 7-Zip, unar, jlha), at every
// method, effort and header level, over every kind of content.  Each
// reader's files must have our bytes and our names; links are checked
// with the readers that make links, UTF-8 names with those that read
// them (jlha reads every name as Latin-1, so it gets Latin-1 names).
// The many small members end their data in every way there is: some
// readers look ahead past a member's last code, others lose a last code
// that takes no bits at a byte's end.
#include <unistd.h>


#include "lzh_cli.h"
#include "sample_content.h"

namespace {

using namespace lzhcli;

struct Peer {
    const char* name;
    const char* program;  // what must be installed
    // The shell command that extracts ARCHIVE into DIR (both quoted).
    std::string (*command)(const std::string& archive, const std::string& dir);
    bool makesLinks;
    bool readsUtf8Names;
};

std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const Peer kPeers[] = {
    {"lzh", nullptr,
     [](const std::string& a, const std::string& d) {
         return Quoted(LZHF_LZH_PATH) + " extract -q -C " + Quoted(d) + " " + Quoted(a);
     },
     true, true},
    {"lhasa", "lhasa",
     [](const std::string& a, const std::string& d) { return "cd " + Quoted(d) + " && lhasa xq " + Quoted(a); }, true,
     true},
    {"bsdtar", "bsdtar",
     [](const std::string& a, const std::string& d) { return "bsdtar -xf " + Quoted(a) + " -C " + Quoted(d); }, true,
     true},
    {"7zz", "7zz",
     [](const std::string& a, const std::string& d) { return "7zz x -y -o" + Quoted(d) + " " + Quoted(a); }, false,
     true},
    {"unar", "unar",
     [](const std::string& a, const std::string& d) { return "unar -q -D -o " + Quoted(d) + " " + Quoted(a); }, false,
     true},
    {"jlha", "jlha",
     [](const std::string& a, const std::string& d) { return "cd " + Quoted(d) + " && jlha xq " + Quoted(a); }, false,
     false},
};

bool Installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

int RunQuietly(const std::string& command) {
    const int status = std::system((command + " > /dev/null 2>&1 < /dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void WriteFile(const fs::path& path, const testing_support::Content& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every kind of content, for a method whose window is `window` bytes.
void MakeContent(const fs::path& root, size_t window) {
    using namespace testing_support;
    WriteFile(root / "empty", {});
    WriteFile(root / "one-byte", {'!'});
    WriteFile(root / "one-window.txt", TextBytes(window, 1));
    WriteFile(root / "incompressible.bin", RandomBytes(200000, 2));
    WriteFile(root / "runs.bin", RunBytes(300000, 3));
    WriteFile(root / "text.txt", TextBytes(400000, 4));
    WriteFile(root / "mixed.bin", MixedBytes(600000, 5));
    for (int i = 0; i < 150; ++i) WriteFile(root / "many" / ("f" + std::to_string(i)), TextBytes(size_t(i * 13), 6));
    for (size_t n = 300; n < 400; n += 7) WriteFile(root / "many" / ("run" + std::to_string(n)), Content(n, 'b'));
    WriteFile(root / "tree/bin/tool", TextBytes(500, 7));
    WriteFile(root / "tree/etc/conf", TextBytes(300, 8));
    fs::create_directories(root / "tree/empty-dir");
    chmod((root / "tree/bin/tool").c_str(), 0755);
    chmod((root / "tree/etc/conf").c_str(), 0640);
    chmod((root / "tree/etc").c_str(), 0750);
    fs::create_symlink("../etc/conf", root / "tree/bin/conf-link");
    fs::create_symlink("bin", root / "tree/bin-link");
    WriteFile(root / "日本語/ファイル.txt", TextBytes(1000, 9));
    WriteFile(root / "café Ärger.txt", TextBytes(100, 10));
}

// What a reader must make of the tree: each path with its bytes, "dir" or
// its link target.
std::map<std::string, std::string> Tree(const fs::path& root, const Peer& peer) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().lexically_relative(root).string();
        // What readers without links make of them (a directory named
        // "link|..."), and names a reader cannot read.
        if (!peer.makesLinks && path.find('|') != std::string::npos) continue;
        if (!peer.readsUtf8Names && !IsAscii(path)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            if (peer.makesLinks) tree[path] = "-> " + fs::read_symlink(it->path()).string();
            continue;
        }
        tree[path] = it->is_directory() ? "dir" : "= " + Slurp(it->path());
    }
    return tree;
}

// The paths on which two trees differ, one a line: empty when they agree.
std::string Differences(const std::map<std::string, std::string>& got,
                        const std::map<std::string, std::string>& wanted) {
    std::string lines;
    for (const auto& [path, what] : wanted) {
        auto found = got.find(path);
        if (found == got.end())
            lines += "missing " + path + "\n";
        else if (found->second != what)
            lines += "differs " + path + "\n";
    }
    for (const auto& [path, what] : got)
        if (wanted.count(path) == 0) lines += "extra " + path + "\n";
    return lines;
}

TEST(PeerRoundTrip, EveryReaderReadsEveryMethodEffortAndLevel) {
    for (const Peer& peer : kPeers)
        ASSERT_TRUE(peer.program == nullptr || Installed(peer.program))
            << peer.program << " is not installed (scripts/setup installs it)";
    const struct {
        const char* method;
        size_t window;
        std::vector<const char*> efforts;
    } methods[] = {
        {"-lh0", 8192, {"-5"}},
        {"-lh5", 8192, {"-1", "-5", "-9"}},
        {"-lh6", 32768, {"-1", "-5", "-9"}},
        {"-lh7", 65536, {"-1", "-5", "-9"}},
    };
    int checked = 0;
    for (const auto& m : methods) {
        TempDir work;
        MakeContent(work.path() / "in", m.window);
        for (const char* effort : m.efforts) {
            for (const char* level : {"0", "1", "2"}) {
                const std::string what = std::string(m.method) + " " + effort + " --level " + level;
                SCOPED_TRACE(what);
                const fs::path archive = work.path() / "a.lzh";
                const Outcome o = Lzh({"create", "-q", "-f", m.method, effort, "--level", level, archive.string(), "-C",
                                       (work.path() / "in").string(), "."});
                ASSERT_EQ(o.exitCode, 0) << o.err;
                for (const Peer& peer : kPeers) {
                    SCOPED_TRACE(peer.name);
                    const fs::path out = work.path() / ("out-" + std::string(peer.name));
                    fs::remove_all(out);
                    fs::create_directories(out);
                    const int exitCode = RunQuietly(peer.command(archive.string(), out.string()));
                    ++checked;
                    EXPECT_EQ(exitCode, 0);
                    EXPECT_EQ(Differences(Tree(out, peer), Tree(work.path() / "in", peer)), "");
                }
            }
        }
    }
    EXPECT_EQ(checked, 10 * 3 * 6);
}

// Names in each encoding reach the readers that read that encoding: UTF-8
// (the default) all but jlha, Latin-1 jlha and unar (bsdtar where the
// header states its code page), CP932 jlha (asked to convert) and bsdtar
// where the code page is stated, unar at level 0.
TEST(PeerRoundTrip, NamesInEachEncodingReachTheReadersOfIt) {
    const struct {
        const char* encoding;
        const char* name;
        const char* level;
        std::vector<std::string> readers;
    } cases[] = {
        {"utf-8", "日本語/ファイル.txt", "0", {"lzh", "lhasa", "bsdtar", "7zz", "unar"}},
        {"utf-8", "日本語/ファイル.txt", "2", {"lzh", "lhasa", "bsdtar", "7zz", "unar"}},
        {"latin-1", "café Ärger.txt", "0", {"lzh", "jlha", "unar"}},
        {"latin-1", "café Ärger.txt", "1", {"lzh", "jlha", "unar", "bsdtar"}},
        {"latin-1", "café Ärger.txt", "2", {"lzh", "jlha", "unar", "bsdtar"}},
        {"cp932", "日本語/ファイル.txt", "0", {"lzh", "jlha-y", "unar"}},
        {"cp932", "日本語/ファイル.txt", "2", {"lzh", "jlha-y", "bsdtar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " level " + c.level);
        TempDir work;
        WriteFile(work.path() / "in" / c.name, testing_support::TextBytes(2000, 11));
        const fs::path archive = work.path() / "n.lzh";
        const Outcome o = Lzh({"create", "-q", "--encoding", c.encoding, "--level", c.level, archive.string(), "-C",
                               (work.path() / "in").string(), "."});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        for (const std::string& reader : c.readers) {
            SCOPED_TRACE(reader);
            const fs::path out = work.path() / ("out-" + reader);
            fs::create_directories(out);
            std::string command;
            if (reader == "jlha-y") {
                command = "cd " + Quoted(out.string()) + " && jlha xqy " + Quoted(archive.string());
            } else {
                for (const Peer& peer : kPeers)
                    if (peer.name == reader) command = peer.command(archive.string(), out.string());
            }
            EXPECT_EQ(RunQuietly(command), 0);
            EXPECT_EQ(Slurp(out / c.name), Slurp(work.path() / "in" / c.name));
        }
    }
}

}  // namespace
