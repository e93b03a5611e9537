// Each archive is worked on by one function that writes into a Report.  One
// archive at a time, a report prints as it goes; with -j the reports of
// archives worked on in parallel are held and printed in the order given.
#include "commands.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "archive_view.h"
#include "progress.h"

namespace lzh {

namespace {

std::atomic<int> outputError{0};

class Report {
public:
    explicit Report(bool live) : live_(live) {}

    void Out(const std::string& line) { Add(STDOUT_FILENO, line + "\n"); }
    void Err(const std::string& line) { Add(STDERR_FILENO, "lzh: " + line + "\n"); }
    void Fail(int code) { status = std::max(status, code); }
    void Print() {
        for (auto& [fd, text] : held_) WriteAll(fd, text);
        held_.clear();
    }

    int status = kExitOk;
    std::vector<bool> patternUsed;

private:
    static void WriteAll(int fd, const std::string& text) {
        if (fd == STDOUT_FILENO) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno != 0 ? errno : EIO;
        } else {
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }
    void Add(int fd, std::string text) {
        if (live_)
            WriteAll(fd, text);
        else
            held_.emplace_back(fd, std::move(text));
    }

    bool live_;
    std::vector<std::pair<int, std::string>> held_;
};

// What a member is called in patterns and messages: a link by its own name.
const DecodedName& OwnName(const Member& member) { return member.link ? member.link->first : member.name; }

std::string Shown(const Member& member) {
    if (member.link) return member.link->first.Shown() + " -> " + member.link->second.Shown();
    if (member.name.chars.empty()) return "member " + std::to_string(member.position) + " (no name)";
    std::string shown = member.name.Shown();
    if (member.directory && !member.name.chars.back().separator) shown += '/';
    return shown;
}

bool PatternMatches(const std::string& pattern, const std::string& name) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    // A directory's name selects everything under it.
    std::string directory = pattern;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    return !directory.empty() && name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0 &&
           name[directory.size()] == '/';
}

// The members the patterns select, marking the patterns that selected any.
std::vector<const Member*> Selected(const ArchiveView& view, const Options& options, Report& report) {
    std::vector<const Member*> chosen;
    report.patternUsed.assign(options.patterns.size(), false);
    for (const Member& member : view.members()) {
        bool take = options.patterns.empty();
        const std::string name = OwnName(member).Plain();
        for (size_t i = 0; i < options.patterns.size(); ++i) {
            if (PatternMatches(options.patterns[i], name)) {
                report.patternUsed[i] = true;
                take = true;
            }
        }
        if (take) chosen.push_back(&member);
    }
    return chosen;
}

// The exact time when the header stores one (as UTC), else the DOS
// date and time fields as stored.
std::string IsoDateTime(const Member& member, char separator) {
    std::string text;
    struct tm fields {};
    const auto seconds = static_cast<std::time_t>(member.unixTime.value_or(0));
    if (member.unixTime && gmtime_r(&seconds, &fields)) {
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &fields);
        text = buffer;
    } else {
        text = lzhhost::FormatDosDateTime(member.row.dosDateTime);
    }
    text[10] = separator;
    return text;
}

const char* KindName(const Member& member) {
    return member.link ? "link" : member.directory ? "dir" : member.unusable ? "skipped" : "file";
}

std::string Where(const ArchiveView& view, const Member& member) {
    return ShowText(view.path()) + ": " + Shown(member);
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (unsigned char c : ValidUtf8(text)) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

std::string Padded(const std::string& text, size_t width, bool right) {
    if (text.size() >= width) return text;
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string TableLine(const std::string& size, const std::string& modified, const std::string& type,
                      const std::string& name) {
    return Padded(size, 10, true) + "  " + Padded(modified, 19, false) + "  " + Padded(type, 7, false) + "  " + name;
}

std::string MemberJson(const Member& member) {
    std::string json = "{\"name\":" + JsonString(OwnName(member).Plain());
    json += ",\"stored_name_hex\":\"" + Hex(member.stored) + "\"";
    json += ",\"kind\":\"" + std::string(KindName(member)) + "\"";
    json += ",\"size\":" + std::to_string(member.row.size);
    json += ",\"modified\":\"" + IsoDateTime(member, 'T') + "\"";
    json += ",\"os\":" + JsonString(member.row.type);
    json += ",\"method\":" + (member.method.empty() ? std::string("null") : JsonString(member.method));
    if (member.link) json += ",\"link_target\":" + JsonString(member.link->second.Plain());
    if (member.unusable) json += ",\"error\":" + JsonString(*member.unusable);
    return json + "}";
}

void ListJson(const ArchiveView& view, const std::vector<const Member*>& members, Report& report) {
    uint64_t total = 0;
    std::string json = "{\"archive\":" + JsonString(view.path()) + ",\"type\":" + JsonString(view.fileTypeName()) +
                       ",\"offset\":" + std::to_string(view.archiveAt()) + ",\"members\":[";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i != 0) json += ',';
        json += MemberJson(*members[i]);
        total += members[i]->row.size;
    }
    json += "],\"total_size\":" + std::to_string(total);
    json += ",\"complete\":" + std::string(view.listingFailure().empty() ? "true" : "false");
    if (!view.listingFailure().empty()) json += ",\"error\":" + JsonString(view.listingFailure());
    report.Out(json + "}");
}

void ListTable(const ArchiveView& view, const std::vector<const Member*>& members, const Options& options,
               Report& report) {
    if (options.archives.size() > 1) report.Out(ShowText(view.path()) + ":");
    report.Out(TableLine("Size", "Modified", "Type", "Name"));
    const std::string rule = TableLine("----------", "-------------------", "-------", "----");
    report.Out(rule);
    uint64_t total = 0;
    size_t shown = 0;
    for (const Member* member : members) {
        if (member->unusable) continue;
        report.Out(TableLine(std::to_string(member->row.size), IsoDateTime(*member, ' '), member->row.type,
                             Shown(*member)));
        total += member->row.size;
        ++shown;
    }
    report.Out(rule);
    std::string count = std::to_string(shown) + (shown == 1 ? " member" : " members");
    if (!view.listingFailure().empty()) count += " (listing incomplete)";
    report.Out(TableLine(std::to_string(total), "", "", count));
    if (options.archives.size() > 1) report.Out("");
}

void List(ArchiveView& view, const Options& options, Report& report) {
    std::vector<const Member*> members = Selected(view, options, report);
    for (const Member* member : members) {
        if (!member->unusable) continue;
        report.Err(Where(view, *member) + ": " + *member->unusable);
        report.Fail(kExitFailed);
    }
    if (options.json)
        ListJson(view, members, report);
    else
        ListTable(view, members, options, report);
}

// A sink writing to a descriptor that keeps the reason of a failed write.
class DescriptorSink : public lzhhost::SinkBase {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    int writeError = 0;

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override {
        uint32_t done = 0;
        while (done < count) {
            ssize_t n = write(fd_, bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        if (done == 0) return std::nullopt;
        return done;
    }

private:
    int fd_;
};

// Extracts one member into `sink`; answers why it failed, or nothing.
// `writeError`, when given, is where the sink keeps the reason of a failed write.
std::optional<std::string> Deliver(ArchiveView& view, const Member& member, lzhhost::SinkBase& sink,
                                   bool progressAllowed, const int* writeError = nullptr) {
    ProgressBar bar(member.name.Shown(), member.row.size, progressAllowed);
    lzhhost::ExtractResult result = view.Extract(member, sink, [&bar](uint32_t percent) {
        bar.Show(percent);
        return Interrupted();
    });
    if (Interrupted()) return "cancelled";
    std::optional<std::string> failure = ExtractionFailure(member, result, sink.bytesAccepted());
    if (failure && writeError && *writeError != 0) return "write error: " + std::string(std::strerror(*writeError));
    return failure;
}

void NoteFailure(const std::string& why, Report& report) {
    report.Fail(why == "cancelled" ? kExitInterrupted : kExitFailed);
}

void Test(ArchiveView& view, const Options& options, Report& report) {
    size_t tested = 0, failed = 0, skipped = 0;
    for (const Member* member : Selected(view, options, report)) {
        if (Interrupted()) break;
        if (member->link) {
            report.Out("skipped  " + Shown(*member) + " (symbolic link)");
            ++skipped;
            continue;
        }
        if (member->directory) continue;  // nothing to check
        std::optional<std::string> failure = member->unusable;
        if (!failure) {
            lzhhost::NullSink sink;
            failure = Deliver(view, *member, sink, options.jobs <= 1);
        }
        ++tested;
        if (failure) {
            ++failed;
            report.Out("FAILED   " + Shown(*member) + ": " + *failure);
            NoteFailure(*failure, report);
        } else {
            report.Out("ok       " + Shown(*member));
        }
    }
    std::string summary = ShowText(view.path()) + ": " + std::to_string(tested) + " tested, ";
    const bool incomplete = !view.listingFailure().empty();
    summary += failed ? std::to_string(failed) + " failed" : std::string(tested && !incomplete ? "all ok" : "none failed");
    if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
    if (Interrupted()) summary += ", interrupted";
    if (incomplete) summary += " (listing incomplete)";
    report.Out(summary);
}

// A directory entry's time, set once everything inside it is written.
struct DirectoryTime {
    const Member* member;
    std::vector<std::string> place;
    std::time_t modified;
};

// The member's path components, refused when they would lead outside.
std::vector<std::string> SafePlace(const Member& member) {
    const std::vector<std::string> components = member.name.Components();
    if (auto refusal = RefusePath(components, member.name.StartsWithSeparator())) throw MemberError(*refusal);
    return PlaceComponents(components);
}

std::optional<std::time_t> ModifiedOrWarn(const ArchiveView& view, const Member& member, Report& report) {
    std::optional<std::time_t> modified = member.Modified();
    if (!modified) report.Err(Where(view, member) + ": the stored date is not valid; modification time not set");
    return modified;
}

void ExtractFile(ArchiveView& view, const Member& member, const TargetDirectory& target, const Options& options,
                 Report& report) {
    const std::vector<std::string> place = SafePlace(member);
    PendingFile file(target.EnterParents(place), place.back(), options.force);
    DescriptorSink sink(file.fd());
    if (auto failure = Deliver(view, member, sink, true, &sink.writeError)) throw MemberError(*failure);
    file.Commit(ModifiedOrWarn(view, member, report));
}

void ExtractOne(ArchiveView& view, const Member& member, const TargetDirectory& target, const Options& options,
                std::vector<DirectoryTime>& directories, Report& report) {
    if (member.link) {
        report.Out("skipped symbolic link " + Shown(member) + " (links are not created)");
        return;
    }
    try {
        if (member.unusable) throw MemberError(*member.unusable);
        if (member.directory) {
            std::vector<std::string> place = SafePlace(member);
            target.EnterDirectory(place);
            if (auto modified = ModifiedOrWarn(view, member, report))
                directories.push_back({&member, std::move(place), *modified});
        } else {
            ExtractFile(view, member, target, options, report);
        }
        report.Out("extracted " + Shown(member));
    } catch (const MemberError& error) {
        report.Err(Where(view, member) + ": " + error.what());
        NoteFailure(error.what(), report);
    }
}

void SetDirectoryTimes(const ArchiveView& view, const TargetDirectory& target,
                       const std::vector<DirectoryTime>& directories, Report& report) {
    for (const DirectoryTime& directory : directories) {
        try {
            Fd fd = target.EnterDirectory(directory.place);
            struct timespec times[2] = {{0, UTIME_NOW}, {directory.modified, 0}};
            if (futimens(fd.get(), times) != 0)
                throw MemberError("cannot set its modification time: " + std::string(std::strerror(errno)));
        } catch (const MemberError& error) {
            report.Err(Where(view, *directory.member) + ": " + error.what());
            report.Fail(kExitFailed);
        }
    }
}

void Extract(ArchiveView& view, const Options& options, Report& report) {
    TargetDirectory target(options.directory);
    std::vector<DirectoryTime> directories;
    for (const Member* member : Selected(view, options, report)) {
        if (Interrupted()) break;
        ExtractOne(view, *member, target, options, directories, report);
    }
    SetDirectoryTimes(view, target, directories, report);
}

void Cat(ArchiveView& view, const Options& options, Report& report) {
    for (const Member* member : Selected(view, options, report)) {
        if (Interrupted()) break;
        if (member->link) {
            report.Err(Where(view, *member) + ": skipped: a symbolic link has no contents");
            continue;
        }
        if (member->directory) continue;
        if (member->unusable) {
            report.Err(Where(view, *member) + ": " + *member->unusable);
            report.Fail(kExitFailed);
            continue;
        }
        DescriptorSink sink(STDOUT_FILENO);
        if (auto failure = Deliver(view, *member, sink, true, &sink.writeError)) {
            report.Err(Where(view, *member) + ": " + *failure);
            NoteFailure(*failure, report);
        }
    }
}

bool HasArchiveSuffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string suffix = path.substr(dot + 1);
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == "lzh" || suffix == "lha" || suffix == "exe";
}

// A later argument naming an existing file counts as an archive, so a
// member name that happens to be a file here reads as a broken archive; say
// where member names go, unless "--" was used or the name says archive.
std::string ArchiveProblem(const ArchiveError& error, size_t argument, const Options& options) {
    std::string problem = error.what();
    const std::string& path = options.archives[argument];
    if (argument > 0 && !options.dashes && !HasArchiveSuffix(path) && problem == "not an LZH archive")
        problem += " (member names go after --)";
    return problem;
}

void RunOnArchive(size_t argument, const Options& options, const lzhhost::Library& library, Report& report) {
    const std::string& path = options.archives[argument];
    try {
        NameDecoder names(options.encoding);
        ArchiveView view(library, path, names);
        if (!view.listingFailure().empty()) {
            report.Err(ShowText(path) + ": " + view.listingFailure());
            report.Fail(kExitFailed);
        }
        switch (options.command) {
            case Command::List: List(view, options, report); break;
            case Command::Test: Test(view, options, report); break;
            case Command::Extract: Extract(view, options, report); break;
            case Command::Cat: Cat(view, options, report); break;
        }
    } catch (const ArchiveError& error) {
        const std::string problem = ArchiveProblem(error, argument, options);
        report.Err(ShowText(path) + ": " + problem);
        if (options.json) report.Out("{\"archive\":" + JsonString(path) + ",\"error\":" + JsonString(problem) + "}");
        report.Fail(error.exitCode);
    } catch (const std::exception& error) {
        report.Err(ShowText(path) + ": " + error.what());
        report.Fail(kExitUnusable);
    }
    if (report.patternUsed.size() != options.patterns.size()) report.patternUsed.assign(options.patterns.size(), false);
}

// Works through the archives on `jobs` threads and prints each report once
// all before it have printed.
std::vector<Report> RunInParallel(const Options& options, const lzhhost::Library& library) {
    const size_t count = options.archives.size();
    std::vector<Report> reports(count, Report(false));
    std::vector<bool> done(count, false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            RunOnArchive(i, options, library, reports[i]);
            std::lock_guard<std::mutex> lock(mutex);
            done[i] = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(options.jobs, count); ++t) threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i]; });
        lock.unlock();
        reports[i].Print();
    }
    for (std::thread& thread : threads) thread.join();
    return reports;
}

// Opens every archive before anything is written, so that a command line
// naming a file that is no archive does no work; answers the exit code.
int CheckArchives(const Options& options) {
    int status = kExitOk;
    for (size_t i = 0; i < options.archives.size(); ++i) {
        try {
            int64_t size = 0;
            Fd file = OpenArchiveFile(options.archives[i], size);
            LocateIn(file.get(), size);
        } catch (const ArchiveError& error) {
            std::fprintf(stderr, "lzh: %s: %s\n", ShowText(options.archives[i]).c_str(),
                         ArchiveProblem(error, i, options).c_str());
            status = std::max(status, error.exitCode);
        }
    }
    return status;
}

}  // namespace

int StandardOutputError() { return outputError; }

int RunCommand(const Options& options, const lzhhost::Library& library) {
    if (options.command == Command::Extract || options.command == Command::Cat) {
        if (int status = CheckArchives(options); status != kExitOk) return status;
    }
    InstallInterruptHandler();
    std::vector<Report> reports;
    const bool parallel = options.jobs > 1 && options.archives.size() > 1 &&
                          (options.command == Command::List || options.command == Command::Test);
    if (parallel) {
        reports = RunInParallel(options, library);
    } else {
        for (size_t i = 0; i < options.archives.size(); ++i) {
            if (Interrupted()) break;
            reports.emplace_back(true);
            RunOnArchive(i, options, library, reports.back());
        }
    }
    int status = kExitOk;
    for (const Report& report : reports) status = std::max(status, report.status);
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        bool used = std::any_of(reports.begin(), reports.end(), [i](const Report& r) { return r.patternUsed[i]; });
        if (!used) {
            std::fprintf(stderr, "lzh: no member matches \"%s\"\n", ShowText(options.patterns[i]).c_str());
            status = std::max(status, kExitFailed);
        }
    }
    if (Interrupted()) status = kExitInterrupted;
    return status;
}

}  // namespace lzh
