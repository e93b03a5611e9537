// Running the lzh tool as a user runs it: the real binary against real
// archives, judged by its output, the files it leaves and its exit code.
// Shared by the tests of each command.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/crc16.h"
#include "manifest.h"
#include "temp_dir.h"
#include "texts.h"

namespace lzhcli {

namespace fs = std::filesystem;

inline const std::string kCorpus = std::string(LZHF_TEST_DATA) + "/corpus";

// How lzh is run beyond its arguments.
struct RunAs {
    std::string zone = "UTC0";  // TZ
    std::optional<mode_t> umask;
    fs::path input;                       // standard input; /dev/null when empty
    std::optional<rlim_t> fileSizeLimit;  // as ulimit -f sets it, in bytes
    // A directory that lzh sees as an empty read-only file system, made in
    // a mount namespace of its own.
    fs::path readOnly;
    // Standard output is a pipe whose reader has gone away.
    bool readerGone = false;
};

// The exit code of a child that could not make the read-only file system
// it was asked for (no user namespaces here).
inline constexpr int kNoReadOnlyMount = 125;

// In the child: enters a user and mount namespace of its own and mounts an
// empty read-only tmpfs on `where`.
inline bool MountReadOnly(const fs::path& where) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto write = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) close(fd);
        return ok;
    };
    write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    return mount("none", where.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using testing_support::TempDir;

// Starts lzh with `args`, its output going to files in `outputs` (standard
// output to `stdoutPath` instead, when given).
inline pid_t Start(const std::vector<std::string>& args, const fs::path& outputs, const fs::path& stdoutPath = {},
                   const RunAs& run = {}) {
    const fs::path outPath = stdoutPath.empty() ? outputs / "stdout" : stdoutPath;
    pid_t child = fork();
    if (child == 0) {
        setenv("TZ", run.zone.c_str(), 1);
        if (run.umask) umask(*run.umask);
        if (run.fileSizeLimit) {
            const struct rlimit limit = {*run.fileSizeLimit, *run.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!run.readOnly.empty() && !MountReadOnly(run.readOnly)) _exit(kNoReadOnlyMount);
        int in = open(run.input.empty() ? "/dev/null" : run.input.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (run.readerGone) {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]), close(out);
            out = ends[1];
        }
        int err = open((outputs / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(LZHF_LZH_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LZHF_LZH_PATH, argv.data());
        _exit(127);
    }
    return child;
}

// Waits for lzh; one that has not ended after a minute is killed, so that
// a hang fails the test instead of stopping it.
inline Outcome Finish(pid_t child, const fs::path& outputs) {
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 60000) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = Slurp(outputs / "stdout");
    outcome.err = Slurp(outputs / "stderr");
    return outcome;
}

inline Outcome Lzh(const std::vector<std::string>& args, const fs::path& stdoutPath = {}, const RunAs& run = {}) {
    TempDir outputs;
    return Finish(Start(args, outputs.path(), stdoutPath, run), outputs.path());
}

inline std::string Sha256(const fs::path& file) {
    std::string command = "sha256sum < '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    size_t got = pipe ? std::fread(digest, 1, 64, pipe) : 0;
    if (pipe) pclose(pipe);
    return std::string(digest, got);
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline const manifest::Archive& InManifest(const std::vector<manifest::Archive>& archives, const std::string& name) {
    for (const manifest::Archive& a : archives)
        if (a.name == name) return a;
    throw std::runtime_error("not in the manifest: " + name);
}

// The members a listing shows, as the manifest has them: name as a person
// reads it, size, time, type; the manifest row itself for the rest.
struct ExpectedMember {
    std::string name;
    manifest::Row row;
    const manifest::Member* entry;
};

inline bool IsDirectoryRow(const manifest::Member& m, bool realWorld) {
    return realWorld ? m["kind"] == "dir" && !m["stored_name"].empty() : m["stored_name"].ends_with("/");
}

inline std::vector<ExpectedMember> Expected(const std::string& folder, const std::string& archiveName) {
    static std::map<std::string, std::vector<manifest::Archive>> manifests;
    if (!manifests.count(folder)) manifests[folder] = manifest::Read(folder);
    const manifest::Archive& archive = InManifest(manifests[folder], archiveName);
    const bool realWorld = folder.ends_with("realworld");
    std::vector<manifest::Row> rows = manifest::ExpectedRows(archive, realWorld);
    std::vector<ExpectedMember> members;
    for (const manifest::Member& m : archive.members) {
        if (m["member_index"] == "-") continue;
        if (IsDirectoryRow(m, realWorld)) continue;
        members.push_back({m["stored_name"], rows.at(members.size()), &m});
    }
    return members;
}

inline std::string UtcText(int64_t seconds) {
    std::time_t instant = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&instant, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

inline bool StoresUnixTime(const manifest::Member& m, bool realWorld) {
    if (m["header_level"] == "2") return true;
    if (!realWorld) return false;
    const std::string types = "," + m["ext_headers"] + ",";
    return types.find(",54,") != std::string::npos;
}

// The line `list` shows for a manifest row, directory entries included: the
// exact time where the header stores a UNIX time, else the DOS fields.
// The system name lzh shows for a manifest's OS letter.
inline std::string SystemShown(const std::string& os) {
    static const std::map<std::string, std::string> names = {{"", "generic"},     {"none", "generic"}, {"M", "MS-DOS"},
                                                             {"U", "UNIX"},       {"A", "Amiga"},      {"a", "Atari"},
                                                             {"m", "Mac OS"},     {"2", "OS/2"},       {"9", "OS-9"},
                                                             {"K", "OS-9/68k"},   {"H", "Human68K"},   {"J", "Java"},
                                                             {"w", "Windows 95"}, {"W", "Windows NT"}, {" ", "LHARK"}};
    auto found = names.find(os);
    return found == names.end() ? "unknown" : found->second;
}

// The line `list` shows for a manifest row, directory entries included: the
// exact time where the header stores a UNIX time (lzh runs in UTC here),
// else the DOS fields.
inline std::string ListedLine(const manifest::Member& m, bool realWorld) {
    const std::string& unixTime = m[realWorld ? "mtime_unix" : "mtime"];
    std::string modified = StoresUnixTime(m, realWorld) ? UtcText(std::stoll(unixTime))
                           : realWorld                  ? m["dos_datetime"]
                                                        : lzhhost::FormatDosDateTime(manifest::DosFromUnix(unixTime));
    const std::string type = SystemShown(m["os_id"]);
    char size[16];
    std::snprintf(size, sizeof size, "%10s", m["unpacked_size"].c_str());
    return std::string(size) + "  " + modified + "  " + type +
           std::string(10 - std::min<size_t>(10, type.size()), ' ') + "  " + m["stored_name"];
}

// ---------------------------------------------------------------------------
// Archives written here, for names no real archive in the corpus carries:
// level-0 headers, stored data.

inline uint16_t Crc16(const std::string& bytes) {
    return lzhf::format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline void Put16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
inline void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

inline std::string StoredHeader(const std::string& name, uint32_t size, uint16_t crc,
                                const std::string& method = "-lh0-") {
    std::string h;
    h += char(22 + name.size());
    h += '\0';  // checksum, set below
    h += method;
    Put32(h, size), Put32(h, size);
    Put32(h, manifest::DosValue(2001, 9, 9, 1, 46, 40));
    h += char(0x20), h += char(0), h += char(name.size());
    h += name;
    Put16(h, crc);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = char(sum & 0xFF);
    return h;
}

struct StoredMember {
    std::string name;  // stored bytes, backslash-separated
    std::string data;
    std::string method = "-lh0-";
};

inline fs::path WriteArchive(const fs::path& where, const std::vector<StoredMember>& members) {
    std::string bytes;
    for (const StoredMember& m : members)
        bytes += StoredHeader(m.name, uint32_t(m.data.size()), Crc16(m.data), m.method) + m.data;
    bytes += '\0';
    std::ofstream(where, std::ios::binary) << bytes;
    return where;
}

// A level-2 member: its header with the extended headers given (type,
// payload), then its data, stored.
inline std::string Level2Member(const std::string& data, const std::vector<std::pair<uint8_t, std::string>>& extended,
                                char os = 'U', const std::string& method = "-lh0-", uint32_t unixTime = 1000000000) {
    std::string h;
    Put16(h, 0);  // header size, set below
    h += method;
    Put32(h, uint32_t(data.size())), Put32(h, uint32_t(data.size())), Put32(h, unixTime);
    h += char(0x20), h += char(2);
    Put16(h, Crc16(data));
    h += os;
    for (const auto& [type, payload] : extended) {
        Put16(h, uint32_t(payload.size() + 3));
        h += char(type);
        h += payload;
    }
    Put16(h, 0);
    h[0] = char(h.size() & 0xFF), h[1] = char(h.size() >> 8);
    return h + data;
}

// An archive of one stored member "big.bin" of 1 GiB of zeros (whose CRC
// is 0), kept sparse: long enough to interrupt.
inline fs::path WriteLargeStoredArchive(const fs::path& where) {
    const uint32_t size = 1u << 30;
    std::ofstream(where, std::ios::binary) << StoredHeader("big.bin", size, 0);
    fs::resize_file(where, fs::file_size(where) + size + 1);
    return where;
}

inline fs::path WriteBytes(const fs::path& where, const std::string& bytes) {
    std::ofstream(where, std::ios::binary) << bytes;
    return where;
}

// Writes `bytes` into the FIFO `fifo` once a reader has opened it (as much
// as it reads); gives
// up after ten seconds without one, so that a test cannot hang on it.
inline std::thread FeedFifo(const fs::path& fifo, std::string bytes) {
    return std::thread([fifo, bytes = std::move(bytes)] {
        // A reader that stops early makes the write fail, not the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        for (int waited = 0; fd < 0 && waited < 10000; ++waited) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd < 0) return;
        fcntl(fd, F_SETFL, 0);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    });
}

inline std::vector<fs::path> FilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_symlink() || !entry.is_directory()) files.push_back(entry.path().lexically_relative(root));
    std::sort(files.begin(), files.end());
    return files;
}


}  // namespace lzhcli
