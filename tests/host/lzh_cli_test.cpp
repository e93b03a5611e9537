// The lzh tool, run as a user runs it: the real binary against real
// archives, judged by its output, the files it leaves and its exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lzhhost.h"
#include "manifest.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the lzh binary in a child process and compares its exit code, standard output, standard
// error and extracted files with what the manifests or the test itself say they must be. Lzh does
// a whole run: Start forks and redirects the output into files, and Finish waits and reads them
// back into an Outcome. Expected values come from manifest rows turned into listing lines, digests
// and times, or from small archives built byte by byte with StoredHeader and WriteArchive.
// FilesUnder then shows what a run left on disk, so a stray or temporary file fails a test as
// well.
const std::string kCorpus = std::string(LZHF_TEST_DATA) + "/corpus";

// The result of one finished run. The -1 is a value Finish cannot produce, since it stores either
// an exit status or 128 plus a signal number.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads in binary, so the bytes compare exactly. A file that cannot be opened gives an empty
// string and no error, so a comparison with "" alone does not prove that the file exists.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using testing_support::TempDir;

// Starts lzh with `args`, its output going to files in `outputs` (standard
// output to `stdoutPath` instead, when given).
pid_t Start(const std::vector<std::string>& args, const fs::path& outputs, const fs::path& stdoutPath = {}) {
    // Finish reads outputs/stdout whatever is chosen here. With stdoutPath given, nothing creates
    // that file, and Outcome::out comes back empty.
    const fs::path outPath = stdoutPath.empty() ? outputs / "stdout" : stdoutPath;
    pid_t child = fork();
    if (child == 0) {
        // Empty standard input: a tool that tried to read from it would get end of file at once
        // instead of waiting for the terminal.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((outputs / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptors 0, 1 and 2 survive execv, so the tool writes straight into the files and no
        // pipe has to be drained while it runs.
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(LZHF_LZH_PATH)};
        // execv wants non-const pointers, hence the casts. They point into the strings of args,
        // which stay alive and unchanged until the call replaces the process; the list must end
        // with a null pointer.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LZHF_LZH_PATH, argv.data());
        // Reached only when execv failed. _exit ends the child without flushing stdio buffers or
        // running exit handlers copied from the test process; 127 then shows up as the exit code
        // and fails the test.
        _exit(127);
    }
    return child;
}

// Waits for lzh; one that has not ended after a minute is killed, so that
// a hang fails the test instead of stopping it.
Outcome Finish(pid_t child, const fs::path& outputs) {
    int status = 0;
    // waitpid returns 0 while the child still runs. Each round sleeps at least 1 ms, so round
    // 60000 comes after a minute or more; the loop goes on after the kill, because the killed
    // child still has to be reaped to get its status.
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 60000) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Outcome outcome;
    // Follows the shell's convention: a child ended by SIGKILL (9) gives 137, one ended by SIGINT
    // (2) gives 130.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = Slurp(outputs / "stdout");
    outcome.err = Slurp(outputs / "stderr");
    return outcome;
}

// Does a complete run. The temporary directory must outlive both calls, as Start has the child
// write there and Finish reads it; the Outcome holds its own copies of the text, so it stays valid
// after the directory is gone.
Outcome Lzh(const std::vector<std::string>& args, const fs::path& stdoutPath = {}) {
    TempDir outputs;
    return Finish(Start(args, outputs.path(), stdoutPath), outputs.path());
}

std::string Sha256(const fs::path& file) {
    // Feeding the file through standard input keeps its name out of the command's output. The path
    // is put between single quotes, so spaces in it do no harm.
    std::string command = "sha256sum < '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    // The first 64 characters are the digest in hexadecimal; the rest of the line is not read. If
    // the command yields nothing, the result is empty or short and does not equal a full digest.
    size_t got = pipe ? std::fread(digest, 1, 64, pipe) : 0;
    if (pipe) pclose(pipe);
    return std::string(digest, got);
}

// Splits at newlines and drops them. A final newline adds no empty line: "a\nb\n" gives two lines,
// and empty text gives none, so the size can be compared with a count of printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Finds an archive by its exact name. The reference points into the vector passed in, so callers
// keep that vector in a named variable while they use the result. An unknown name throws, which
// makes a mistyped test case fail loudly.
const manifest::Archive& InManifest(const std::vector<manifest::Archive>& archives, const std::string& name) {
    for (const manifest::Archive& a : archives)
        if (a.name == name) return a;
    throw std::runtime_error("not in the manifest: " + name);
}

// The members a listing shows, as the manifest has them: name as a person
// reads it, size, time, type; the manifest row itself for the rest.
struct ExpectedMember {
    // The name and row are copies, but entry points into the manifests that Expected keeps in a
    // static map, so it stays valid after the call.
    std::string name;
    manifest::Row row;
    const manifest::Member* entry;
};

// The two kinds of manifest mark directories differently: the real-world one has a kind column,
// the other shows them by a trailing slash in the stored name. A real-world directory without a
// name does not count here.
bool IsDirectoryRow(const manifest::Member& m, bool realWorld) {
    return realWorld ? m["kind"] == "dir" && !m["stored_name"].empty() : m["stored_name"].ends_with("/");
}

std::vector<ExpectedMember> Expected(const std::string& folder, const std::string& archiveName) {
    // Each folder's manifest is read once per process and then kept. Besides saving time, this
    // keeps the Member pointers handed out below alive; the map does not move its values when
    // another folder is added.
    static std::map<std::string, std::vector<manifest::Archive>> manifests;
    if (!manifests.count(folder)) manifests[folder] = manifest::Read(folder);
    const manifest::Archive& archive = InManifest(manifests[folder], archiveName);
    const bool realWorld = folder.ends_with("realworld");
    std::vector<manifest::Row> rows = manifest::ExpectedRows(archive, realWorld);
    std::vector<ExpectedMember> members;
    for (const manifest::Member& m : archive.members) {
        // A row whose index is "-" is not treated as a member. The listing and extraction tests
        // skip such rows in the same way.
        if (m["member_index"] == "-") continue;
        if (IsDirectoryRow(m, realWorld)) continue;
        // members.size() is read before the push, so it is the index of the member being added.
        // The rows must therefore follow the order of the non-directory members; at() throws if
        // there are fewer of them.
        members.push_back({m["stored_name"], rows.at(members.size()), &m});
    }
    return members;
}

// Formats in UTC whatever the local zone: 1000000000 becomes "2001-09-09 01:46:40". gmtime_r fills
// the local struct and so uses no shared buffer.
std::string UtcText(int64_t seconds) {
    std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&instant, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Decides whether an exact time can be expected. Header level 2 is enough by itself; otherwise
// only the real-world manifest's ext_headers column can tell.
bool StoresUnixTime(const manifest::Member& m, bool realWorld) {
    if (m["header_level"] == "2") return true;
    if (!realWorld) return false;
    // The added commas let the search match a whole entry, also the first or last: "1,54" becomes
    // ",1,54," and matches, while "154" does not.
    const std::string types = "," + m["ext_headers"] + ",";
    return types.find(",54,") != std::string::npos;
}

// The line `list` shows for a manifest row, directory entries included: the
// exact time where the header stores a UNIX time, else the DOS fields.
std::string ListedLine(const manifest::Member& m, bool realWorld) {
    // The manifests name the column with the UNIX time differently. In the corpus manifest it also
    // serves as the source of the DOS time, which is worked out from it below.
    const std::string& unixTime = m[realWorld ? "mtime_unix" : "mtime"];
    std::string modified = StoresUnixTime(m, realWorld) ? UtcText(std::stoll(unixTime))
                           : realWorld ? m["dos_datetime"]
                                       : lzhhost::FormatDosDateTime(manifest::DosFromUnix(unixTime));
    const std::string& os = m["os_id"];
    // "Unknown", with 7 characters, is the longest of the three texts, so the padding 7 -
    // type.size() cannot wrap around. A longer name added here needs a wider column, or the
    // unsigned subtraction would ask for a huge string.
    std::string type = os == "M" ? "MSDOS" : os == "U" ? "UNIX" : "Unknown";
    char size[16];
    // Right-aligns the size in 10 columns, so "800" gets seven spaces before it. The buffer takes
    // 15 characters and snprintf cuts off what is longer.
    std::snprintf(size, sizeof size, "%10s", m["unpacked_size"].c_str());
    return std::string(size) + "  " + modified + "  " + type + std::string(7 - type.size(), ' ') + "  " +
           m["stored_name"];
}

// ---------------------------------------------------------------------------
// Archives written here, for names no real archive in the corpus carries:
// level-0 headers, stored data.

uint16_t Crc16(const std::string& bytes) {
    // Works bit by bit, lowest bit first, with the reflected polynomial 0xA001 and a start value
    // of 0. Because of that start value, zero bytes leave the CRC at 0 however many there are,
    // which the interrupt test relies on.
    uint16_t crc = 0;
    // Taken as unsigned char, since a negative char would be sign-extended and disturb the upper
    // half of crc as well: 0xE9 would go in as 0xFFE9.
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Appends the low byte first, whatever the byte order of the host: 0x1234 goes out as 34 12. Bits
// above the lowest 16 are dropped.
void Put16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
// Low half first, so together with Put16 the four bytes run from lowest to highest: 0x12345678
// goes out as 78 56 34 12.
void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

std::string StoredHeader(const std::string& name, uint32_t size, uint16_t crc, const std::string& method = "-lh0-") {
    std::string h;
    // Counts the bytes after the size and checksum bytes: 5 for the method, 12 for two sizes and
    // the time, 3 for attribute, level and name length, and 2 for the CRC make 22, plus the name.
    // "one.txt" would give 29. The field is a single byte, so a name may have at most 233 bytes.
    h += char(22 + name.size());
    h += '\0';  // checksum, set below
    h += method;
    // Packed and unpacked size are the same, because the data is written as it is, whatever method
    // the header names.
    Put32(h, size), Put32(h, size);
    // Read as UTC, this is UNIX time 1000000000, the value the directory test expects after
    // extraction. The even seconds matter, as DOS time counts in steps of two.
    Put32(h, manifest::DosValue(2001, 9, 9, 1, 46, 40));
    h += char(0x20), h += char(0), h += char(name.size());
    h += name;
    Put16(h, crc);
    unsigned sum = 0;
    // The checksum covers what follows the size and checksum bytes, so it must be computed after
    // the last field is in place. Only the low 8 bits of the sum are stored.
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = char(sum & 0xFF);
    return h;
}

// One member for WriteArchive, which works out size and CRC from data. The method changes only the
// identifier in the header: data is not compressed, so another method serves for directory entries
// or to provoke an error.
struct StoredMember {
    std::string name;  // stored bytes, backslash-separated
    std::string data;
    std::string method = "-lh0-";
};

fs::path WriteArchive(const fs::path& where, const std::vector<StoredMember>& members) {
    // Headers and data follow each other directly. The zero byte after the last member stands
    // where the next header's size would be and so marks the end of the archive.
    std::string bytes;
    for (const StoredMember& m : members) bytes += StoredHeader(m.name, uint32_t(m.data.size()), Crc16(m.data), m.method) + m.data;
    bytes += '\0';
    std::ofstream(where, std::ios::binary) << bytes;
    return where;
}

// Lists what is not a directory, relative to root and sorted, because directory iteration has no
// fixed order. is_symlink is asked first since is_directory follows links: a link to a directory
// must show up as an entry. Links are not descended into, and empty directories leave no trace in
// the result.
std::vector<fs::path> FilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_symlink() || !entry.is_directory()) files.push_back(entry.path().lexically_relative(root));
    std::sort(files.begin(), files.end());
    return files;
}

// ---------------------------------------------------------------------------

TEST(LzhCli, ListShowsEveryMemberAsTheManifestHasIt) {
    // options holds extra arguments for archives whose names need an encoding stated; the other
    // cases leave it empty.
    struct Case {
        std::string folder, name;
        std::vector<std::string> options = {};
    };
    const std::vector<Case> archives = {
        {kCorpus, "lh5-level1.lzh"},
        {kCorpus, "lh0-level0-dirs.lzh"},
        {kCorpus, "sjis-names-level0.lzh"},
        {kCorpus, "sjis-names-level2.lzh"},
        {kCorpus, "latin1-names-level2.lzh", {"--encoding", "ISO-8859-1"}},
        {kCorpus, "long-name-level2.lzh"},
        {kCorpus, "selfext-lh5.exe"},
        {kCorpus, "selfext-false-signature.exe"},
        {kCorpus + "/realworld", "explzh_723/declha_sfx_ansi.exe"},
        {kCorpus + "/realworld", "lhmelt_16536/sfx_winsfx_213.exe"},
        {kCorpus + "/realworld", "regression/unixsep.lzh"},
        {kCorpus, "lh5-level1-dirs.lzh"},
        {kCorpus + "/realworld", "regression/dir.lzh"},
        {kCorpus + "/realworld", "lengths/lh1-0.lzh"},
        {kCorpus + "/realworld", "lha_osk_201/h1_lh5.lzh"},
    };
    for (const auto& [folder, name, options] : archives) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"list", folder + "/" + name};
        args.insert(args.end(), options.begin(), options.end());
        Outcome listed = Lzh(args);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        std::vector<std::string> lines = Lines(listed.out);
        const bool realWorld = folder.ends_with("realworld");
        std::vector<std::string> expected;
        uint64_t total = 0;
        // Kept in a variable because the loop below runs over a reference into it; a temporary
        // returned by Read could be gone before the first round.
        const std::vector<manifest::Archive> archivesThere = manifest::Read(folder);
        for (const manifest::Member& m : InManifest(archivesThere, name).members) {
            if (m["member_index"] == "-") continue;
            // Directory entries are included here, unlike in Expected, since the listing shows a
            // line for them too.
            expected.push_back(ListedLine(m, realWorld));
            total += std::stoull(m["unpacked_size"]);
        }
        ASSERT_EQ(lines.size(), expected.size() + 4) << listed.out;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[2 + i], expected[i]);
        // The total is right-aligned in the same 10 columns as the sizes: 1800 is preceded by six
        // spaces. The line ends with the member count, with a singular form for one.
        EXPECT_TRUE(lines.back().starts_with(std::string(10 - std::to_string(total).size(), ' ') + std::to_string(total)));
        EXPECT_TRUE(lines.back().ends_with(std::to_string(expected.size()) + (expected.size() == 1 ? " member" : " members")))
            << lines.back();
    }
}

TEST(LzhCli, FindsTheArchiveWhereverTheProgramPartEnds) {
    // A header in the first bytes opens as a plain archive; inside the first
    // 4096 bytes as self-extracting; further in, the tool hands the filter a
    // stream that starts at the header.
    struct Case {
        // The offset is text because it is compared with the JSON output as printed.
        std::string file;
        std::string type;
        std::string offset;
    };
    const std::vector<Case> cases = {
        {kCorpus + "/lh5-level2.lzh", "LZH Compress", "0"},
        {kCorpus + "/selfext-lh5-stub80.exe", "Self-Extracting LZH", "80"},
        {kCorpus + "/selfext-false-signature.exe", "Self-Extracting LZH", "700"},
        {kCorpus + "/realworld/explzh_723/declha_sfx_ansi.exe", "LZH Compress", "36352"},
        {kCorpus + "/realworld/lhmelt_16536/sfx_winsfx_213.exe", "LZH Compress", "14970"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome listed = Lzh({"list", "--json", c.file});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        // The closing comma is part of the search, so an expected offset of 80 does not match 800.
        // The offset is the header's place in the file on disk, even where the filter reads a
        // stream that begins at the header.
        EXPECT_NE(listed.out.find("\"type\":\"" + c.type + "\",\"offset\":" + c.offset + ","), std::string::npos)
            << listed.out;
    }
}

TEST(LzhCli, RefusesWhatIsNotAnArchive) {
    TempDir dir;
    fs::path text = dir.path() / "notes.txt";
    // The method identifier appears at byte 5000, but there is no valid header around it. Finding
    // the identifier alone must not be enough to take a file for an archive.
    std::ofstream(text) << std::string(5000, 'x') << "-lh5-" << std::string(100, 'y');
    for (const std::string& file : {kCorpus + "/zero-bytes.lzh", text.string(), kCorpus + "/MANIFEST.tsv"}) {
        Outcome o = Lzh({"test", file});
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.err, "lzh: " + file + ": not an LZH archive\n");
        EXPECT_EQ(o.out, "");
    }
    // A file that cannot be opened gives the same exit code as one that is no archive, but the
    // message carries the system's reason.
    Outcome missing = Lzh({"list", (dir.path() / "absent.lzh").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err, "lzh: " + (dir.path() / "absent.lzh").string() + ": cannot open: No such file or directory\n");
}

TEST(LzhCli, JsonGivesOneDocumentPerArchiveInOrder) {
    const std::string sjis = kCorpus + "/sjis-names-level1.lzh";
    const std::string link = kCorpus + "/realworld/lha_unix114i/h2_symlink3.lzh";
    const std::string bad = kCorpus + "/zero-bytes.lzh";
    // The bad file stands between two good ones on purpose: it must get a document of its own in
    // the middle, its neighbours must come out whole, and the exit code must still be 2.
    Outcome o = Lzh({"list", "--json", "-j", "3", sjis, bad, link});
    EXPECT_EQ(o.exitCode, 2);
    std::vector<std::string> docs = Lines(o.out);
    ASSERT_EQ(docs.size(), 3u) << o.out;
    EXPECT_TRUE(docs[0].starts_with("{\"archive\":\"" + sjis + "\",\"type\":\"LZH Compress\",\"offset\":0,\"members\":["));
    EXPECT_NE(docs[0].find("{\"name\":\"日本語/\",\"stored_name_hex\":\"93fa967b8cea5c\",\"kind\":\"dir\",\"size\":0,"),
              std::string::npos)
        << docs[0];
    // The second byte of 表 in CP932 is 5c, the same as the backslash that separates directories.
    // The stored bytes hold 5c twice, in "5c955c", and only the first is a separator; cutting at
    // both would break the name after 日本語/.
    EXPECT_NE(docs[0].find("{\"name\":\"日本語/表示.txt\",\"stored_name_hex\":\"93fa967b8cea5c955c8ea62e747874\","
                           "\"kind\":\"file\",\"size\":800,\"modified\":\"2001-09-09T01:46:42\",\"os\":\"MSDOS\",\"method\":\"-lh5-\"}"),
              std::string::npos)
        << docs[0];
    EXPECT_TRUE(docs[0].ends_with("],\"total_size\":1800,\"complete\":true}"));
    EXPECT_EQ(docs[1], "{\"archive\":\"" + bad + "\",\"error\":\"not an LZH archive\"}");
    // The hexadecimal value is left open after the bytes of "subdir", so the check covers only the
    // beginning of the stored name.
    EXPECT_NE(docs[2].find("\"name\":\"subdir/symlink\",\"stored_name_hex\":\"737562646972"), std::string::npos);
    EXPECT_NE(docs[2].find("\"kind\":\"link\""), std::string::npos);
    EXPECT_NE(docs[2].find("\"link_target\":\"/absolute/path\""), std::string::npos);
}

TEST(LzhCli, TestChecksEveryMemberAndSaysWhichFailed) {
    // Two members are counted although the archive also holds directories: these have no contents
    // to check and get no line.
    Outcome good = Lzh({"t", kCorpus + "/lh5-level2-dirs.lzh"});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "ok       docs/img/logo.bin\nok       docs/intro.txt\n" + kCorpus +
                            "/lh5-level2-dirs.lzh: 2 tested, all ok\n");

    // A damaged member does not stop the run: the next one is still tested, the summary counts one
    // failure of three, and the exit code is 1, not the 2 of a file that is no archive.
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

TEST(LzhCli, ParallelJobsPrintInTheOrderGiven) {
    const std::vector<std::string> archives = {
        kCorpus + "/lh5-level1-mixed-1mb.lzh", kCorpus + "/lh0-level0.lzh",      kCorpus + "/damaged-flipped-byte.lzh",
        kCorpus + "/sjis-names-level2.lzh",    kCorpus + "/zero-bytes.lzh",      kCorpus + "/lh5-level2-many-members.lzh",
        kCorpus + "/selfext-lh5.exe",          kCorpus + "/lh7-level2.lzh",
    };
    for (const std::string command : {"test", "list"}) {
        SCOPED_TRACE(command);
        // The reference is built from one run per archive, joined in the order given. The parallel
        // run has to reproduce it although its jobs may finish in another order.
        std::string out, err;
        for (const std::string& a : archives) {
            Outcome one = Lzh({command, a});
            out += one.out, err += one.err;
        }
        std::vector<std::string> args = {command, "-j", "4"};
        args.insert(args.end(), archives.begin(), archives.end());
        Outcome all = Lzh(args);
        // The highest code wins: the damaged archive alone gives 1, but zero-bytes.lzh is no
        // archive and gives 2.
        EXPECT_EQ(all.exitCode, 2);
        // A list of several archives heads each table with the archive's name.
        if (std::string(command) == "test") {
            EXPECT_EQ(all.out, out);
        }
        EXPECT_EQ(all.err, err);
        // Searching from the last hit onwards proves the order of the names for both commands,
        // also for list, whose full text is not compared. zero-bytes.lzh is passed over because it
        // is reported on standard error.
        size_t at = 0;
        for (const std::string& a : archives) {
            size_t found = all.out.find(a, at);
            if (a.ends_with("zero-bytes.lzh")) continue;
            ASSERT_NE(found, std::string::npos) << a;
            at = found;
        }
    }
}

TEST(LzhCli, ExtractRecreatesTheTreeWithContentsAndTimes) {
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
        const bool realWorld = folder.ends_with("realworld");
        // A fresh directory for each archive, so that the final comparison of files sees what this
        // run alone has left.
        TempDir target;
        Outcome o = Lzh({"extract", "-C", target.path().string(), folder + "/" + name});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_EQ(o.err, "");
        std::vector<fs::path> wantedFiles;
        const std::vector<manifest::Archive> archivesThere = manifest::Read(folder);
        for (const manifest::Member& m : InManifest(archivesThere, name).members) {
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
            // The times of directories are compared as well. Writing a file into a directory
            // changes the directory's time, so these checks hold only if the tool sets it after
            // the contents are in place.
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            const long long mtime = std::stoll(m[realWorld ? "mtime_unix" : "mtime"]);
            // DOS time has steps of two seconds, so an odd second is lost: clearing the lowest bit
            // turns 1000000001 into 1000000000. Times stored as UNIX time must match exactly.
            EXPECT_EQ(st.st_mtime, StoresUnixTime(m, realWorld) ? mtime : mtime & ~1LL);
        }
        std::sort(wantedFiles.begin(), wantedFiles.end());
        EXPECT_EQ(FilesUnder(target.path()), wantedFiles);  // nothing else, no temporary file left
    }
}

TEST(LzhCli, DirectoryEntriesFollowTheSafetyRulesAndOddOnesAreReported) {
    TempDir work;
    const fs::path target = work.path() / "target";
    // The target holds a directory that is already there, which must be accepted, and a link
    // leading out of the target, which must not be followed.
    fs::create_directories(target / "existing");
    fs::create_directories(work.path() / "outside");
    fs::create_symlink(work.path() / "outside", target / "planted");
    const fs::path archive = WriteArchive(work.path() / "dirs.lzh", {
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
    const std::string carriesData = "full/: skipped: a directory entry that carries data (-lh0-, 3 bytes packed, 3 unpacked)";

    // Refused entries do not stop the run: the last member is still extracted, while the exit code
    // becomes 1. Nameless members are reported by their position counted from 1, hence 6 and 7.
    Outcome extracted = Lzh({"x", "-C", target.string(), archive.string()});
    EXPECT_EQ(extracted.exitCode, 1);
    EXPECT_EQ(extracted.out, "extracted new/\nextracted existing/\nextracted new/kept.txt\n");
    EXPECT_EQ(extracted.err, where + "../up/: refused: the name has a \"..\" component\n" +
                                 where + "planted/inner/: refused: \"planted\" is a symbolic link\n" +
                                 where + carriesData + "\n" +
                                 where + "member 6 (no name): refused: the name is empty\n" +
                                 where + "member 7 (no name): refused: the name is empty\n");
    EXPECT_EQ(Slurp(target / "new/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_empty(work.path() / "outside"));
    struct stat st {};
    ASSERT_EQ(stat((target / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);  // set after kept.txt was written into it

    // Listing writes no files, so the path rules raise no errors here. The directory entry with
    // data is reported on standard error and left out of the table.
    Outcome listed = Lzh({"l", archive.string()});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.err, where + carriesData + "\n");
    for (const std::string name : {"  new/\n", "  existing/\n", "  member 6 (no name)\n", "  new/kept.txt\n"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << listed.out;
    EXPECT_EQ(listed.out.find("full/"), std::string::npos);

    // Entries of type -lhd- are not tested, which leaves three: the odd directory, which fails,
    // the nameless member with data, and kept.txt. An empty name prevents extraction but not a
    // check of the contents.
    Outcome tested = Lzh({"t", archive.string()});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.out, "FAILED   " + carriesData + "\nok       member 7 (no name)\nok       new/kept.txt\n" +
                              archive.string() + ": 3 tested, 1 failed\n");
}

TEST(LzhCli, LaterArgumentsAreArchivesOnlyWhenTheyAreFiles) {
    TempDir work;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    const fs::path target = work.path() / "target";
    // No file is called "one.*", so the argument is taken as a pattern for member names, without a
    // "--" before it.
    Outcome chosen = Lzh({"x", "-C", target.string(), archive, "one.*"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(FilesUnder(target), std::vector<fs::path>{"one.txt"});

    // An existing file is taken for an archive; one that is none stops the
    // command before anything is written.
    const fs::path text = work.path() / "two.txt";
    std::ofstream(text) << "not an archive\n";
    // Removes what the first run extracted; otherwise the check below could not tell whether the
    // refused command had written something.
    fs::remove_all(target);
    Outcome mistaken = Lzh({"x", "-C", target.string(), archive, text.string()});
    EXPECT_EQ(mistaken.exitCode, 2);
    EXPECT_EQ(mistaken.err, "lzh: " + text.string() + ": not an LZH archive (member names go after --)\n");
    EXPECT_FALSE(fs::exists(target));

    // After "--" even the path of an existing file is a member name. It matches nothing, which
    // gives exit code 1 and not 2.
    Outcome named = Lzh({"x", "-C", target.string(), archive, "--", text.string()});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, "lzh: no member matches \"" + text.string() + "\"\n");
}

TEST(LzhCli, WriteErrorsOnStandardOutputFail) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", kCorpus + "/lh5-level1.lzh"}, {"test", kCorpus + "/lh5-level1.lzh"}, {"--help"}}) {
        SCOPED_TRACE(args[0]);
        // Linux fails each write to /dev/full with "no space left". Output is often buffered, so
        // the error may appear only at the final flush; the tool has to check that too before it
        // reports success.
        Outcome o = Lzh(args, "/dev/full");
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, "lzh: write error on standard output: No space left on device\n");
    }
}

TEST(LzhCli, NonRegularFilesAreRefusedWithoutWaiting) {
    TempDir work;
    const fs::path fifo = work.path() / "pipe.lzh";
    // Opening a pipe for reading normally blocks until a writer comes, and here none does. A tool
    // that waited would be killed by Finish after a minute and fail the exit code check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string command : {"list", "cat"}) {
        Outcome o = Lzh({command, fifo.string()});
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.err, "lzh: " + fifo.string() + ": is not a regular file\n");
    }
}

TEST(LzhCli, ExtractNeverOverwritesWithoutForce) {
    TempDir target;
    const std::string archive = kCorpus + "/lh0-level2.lzh";
    ASSERT_EQ(Lzh({"x", "-C", target.path().string(), archive, "--", "one.txt"}).exitCode, 0);
    // Different contents under the same name, so the next checks can tell a file left alone from
    // one written again.
    std::ofstream(target.path() / "one.txt") << "mine";

    Outcome again = Lzh({"x", "-C", target.path().string(), archive, "--", "one.txt"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "lzh: " + archive + ": one.txt: already exists (use -f to overwrite)\n");
    EXPECT_EQ(Slurp(target.path() / "one.txt"), "mine");

    Outcome forced = Lzh({"x", "-f", "-C", target.path().string(), archive, "--", "one.txt"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // The member is one byte long and "mine" has four, so the size alone shows that the file was
    // replaced and not merely written over at its start.
    EXPECT_EQ(Slurp(target.path() / "one.txt").size(), 1u);
    EXPECT_EQ(FilesUnder(target.path()), std::vector<fs::path>{"one.txt"});
}

TEST(LzhCli, SymbolicLinksAreListedAndNeverCreated) {
    TempDir target;
    const std::string h1 = kCorpus + "/realworld/lha_unix114i/h1_symlink.lzh";
    const std::string h2 = kCorpus + "/realworld/lha_unix114i/h2_symlink3.lzh";
    EXPECT_NE(Lzh({"list", h1}).out.find("  symlink -> target\n"), std::string::npos);
    Outcome o = Lzh({"extract", "-C", target.path().string(), h1, h2});
    // Skipping a link counts as success and is told on standard output; the refusals of unsafe
    // names go to standard error with exit code 1.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "skipped symbolic link symlink -> target (links are not created)\n"
                     "skipped symbolic link subdir/symlink -> /absolute/path (links are not created)\n");
    // FilesUnder lists links too, even dangling ones, so an empty result proves that none was
    // made.
    EXPECT_TRUE(FilesUnder(target.path()).empty());
}

TEST(LzhCli, UnsafeNamesAreRefusedAndTheRestExtracted) {
    TempDir work;
    const fs::path target = work.path() / "target";
    const fs::path outside = work.path() / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    fs::create_symlink(outside, target / "planted");
    // One member for each way out of the target: a leading "..", one further inside, an absolute
    // path, a drive prefix and a link already on disk. The ordinary member comes last, to show
    // that the refusals do not end the run.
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
    EXPECT_EQ(o.err, where + "../escaped.txt: refused: the name has a \"..\" component\n" +
                         where + "a/../../escaped.txt: refused: the name has a \"..\" component\n" +
                         where + "/root-level/escaped.txt: refused: the name is an absolute path\n" +
                         where + "C:/escaped.txt: refused: the name has a drive prefix\n" +
                         where + "planted/escaped.txt: refused: \"planted\" is a symbolic link\n");
    EXPECT_EQ(o.out, "extracted safe/kept.txt\n");
    EXPECT_EQ(Slurp(target / "safe/kept.txt"), "kept");
    EXPECT_TRUE(FilesUnder(outside).empty());
    // Looks at the whole work directory, because "../escaped.txt" would land beside the target,
    // not in it. The planted link is listed as an entry, and the empty outside directory does not
    // appear.
    EXPECT_EQ(FilesUnder(work.path()), (std::vector<fs::path>{"hostile.lzh", "target/planted", "target/safe/kept.txt"}));
}

TEST(LzhCli, NamesInNoKnownEncodingShowTheirBytes) {
    // Latin-1 bytes are neither UTF-8 nor CP932 text.
    Outcome o = Lzh({"list", kCorpus + "/latin1-names-level1.lzh"});
    EXPECT_EQ(o.exitCode, 0);
    // The doubled backslash in the literal stands for one in the output: the byte E9 is printed as
    // the four characters \xE9.
    EXPECT_NE(o.out.find("  caf\\xE9.txt\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  na\\xEFve/Gr\\xF6\\xDFe.bin\n"), std::string::npos) << o.out;
}

TEST(LzhCli, NamesNeverReachTheTerminalRaw) {
    TempDir work;
    // The first name holds an escape sequence that would set the title of a terminal window, the
    // second a bell and a carriage return.
    const fs::path archive = WriteArchive(work.path() / "escapes.lzh", {
        {"\x1b]0;owned\x07title.txt", "a"},
        {"bell\x07\x0d.txt", "b"},
    });
    Outcome o = Lzh({"list", archive.string()});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
    EXPECT_NE(o.out.find("  \\x1B]0;owned\\x07title.txt\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  bell\\x07\\x0D.txt\n"), std::string::npos) << o.out;
}

TEST(LzhCli, UnsupportedMethodIsNamedAndOthersStillExtract) {
    TempDir work;
    // The size and CRC of future.bin are right for its data, so the unknown method is the one
    // thing that can stop it. The member after it must still be extracted.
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

TEST(LzhCli, CatWritesTheChosenMembers) {
    const std::string archive = kCorpus + "/lh5-level1.lzh";
    TempDir work;
    Outcome o = Lzh({"p", archive, "--", "data/*"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::ofstream(work.path() / "out", std::ios::binary) << o.out;
    // The digest covers all of standard output, so a heading, a name or the contents of a second
    // member would make it differ. Index 1 is the second member that is not a directory.
    EXPECT_EQ(Sha256(work.path() / "out"), (*Expected(kCorpus, "lh5-level1.lzh").at(1).entry)["sha256"]);

    Outcome none = Lzh({"cat", archive, "--", "nothing*"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "lzh: no member matches \"nothing*\"\n");
}

TEST(LzhCli, InterruptLeavesNoFileUnderItsFinalName) {
    // A stored member of 1 GiB of zeros (whose CRC is 0), kept sparse.
    TempDir work;
    const uint32_t size = 1u << 30;
    const fs::path archive = work.path() / "big.lzh";
    {
        std::ofstream(archive, std::ios::binary) << StoredHeader("big.bin", size, 0);
        // The stream above is a temporary and is closed at the end of its statement, so file_size
        // sees the whole header. Growing the file adds the data as zeros, plus one more zero byte
        // as the end mark.
        fs::resize_file(archive, fs::file_size(archive) + size + 1);
    }
    const fs::path target = work.path() / "target";
    fs::create_directories(target);
    // Start and Finish are called separately here, as the signal has to be sent between them. The
    // directory must live until Finish has read it.
    TempDir outputs;
    pid_t child = Start({"extract", "-C", target.string(), archive.string()}, outputs.path());
    // Wait for the temporary file to be written to, then press Ctrl-C.
    bool writing = false;
    // Gives up after 20000 rounds of 500 microseconds or more, at least ten seconds. Waiting for a
    // file with a size above zero makes sure that the signal arrives during the write, not before
    // it.
    for (int i = 0; i < 20000 && !writing; ++i) {
        for (const auto& entry : fs::directory_iterator(target))
            writing = writing || (entry.is_regular_file() && entry.file_size() > 0);
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(writing);
    kill(child, SIGINT);
    Outcome o = Finish(child, outputs.path());
    // 130 is 128 plus SIGINT (2). The message checked next shows that the tool handled the signal
    // itself instead of simply being ended by it.
    EXPECT_EQ(o.exitCode, 130);
    EXPECT_EQ(o.err, "lzh: " + archive.string() + ": big.bin: cancelled\n");
    // Neither big.bin nor the temporary file that was being written may remain.
    EXPECT_TRUE(FilesUnder(target).empty());
}

TEST(LzhCli, UsageAndVersion) {
    Outcome version = Lzh({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "lzh 1.0.0\n");
    Outcome help = Lzh({"extract", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: lzh extract"));
    // Five kinds of misuse: an unknown command, no archive, an option that list does not take, a
    // job count of zero and an unknown encoding.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"unpack", "a.lzh"}, {"list"}, {"list", "--force", "a.lzh"}, {"test", "-j", "0", "a.lzh"},
             {"list", "--encoding", "NO-SUCH-CODE", "a.lzh"}}) {
        Outcome o = Lzh(bad);
        EXPECT_EQ(o.exitCode, 2) << bad[0];
        EXPECT_TRUE(o.err.starts_with("lzh: ")) << o.err;
        // Exactly one newline: the complaint is a single line, without the usage text after it.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

}  // namespace
