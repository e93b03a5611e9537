// create, add and delete.  Each writes a whole new archive beside the
// archive's name: the old archive's bytes before its first header, its
// members that stay (byte for byte), members packed from the inputs (a
// member of the same name is replaced where it stood, others follow),
// the end mark, and whatever followed the old end mark.  The new archive
// takes the name only when all of it is written and on disk.
#include "write_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "archive_view.h"
#include "archive_writer.h"
#include "commands.h"
#include "gather.h"
#include "listing.h"
#include "name_encoding.h"
#include "old_archive.h"
#include "progress.h"
#include "report.h"

namespace lzh {

namespace {

std::string Why(int error) { return std::strerror(error); }

lzhf::EncodeMethod MethodOf(const std::string& name) {
    if (name == "lh0") return lzhf::EncodeMethod::kLh0;
    if (name == "lh6") return lzhf::EncodeMethod::kLh6;
    if (name == "lh7") return lzhf::EncodeMethod::kLh7;
    return lzhf::EncodeMethod::kLh5;
}

// How a message names an entry: a directory's ends in '/', a link shows
// its target.
std::string Shown(const Gathered& g) {
    std::string shown = ShowText(g.storedName);
    if (S_ISDIR(g.st.st_mode)) shown += '/';
    if (S_ISLNK(g.st.st_mode)) shown += " -> " + ShowText(g.linkTarget);
    return shown;
}

// One member of the new archive, in its order.
struct Planned {
    bool copied;   // a member of the old archive, kept as it is
    size_t index;  // into the old members, or the inputs
    bool replaces = false;
};

// A member packed on another thread, waiting for its turn to be written.
struct PackJob {
    size_t input;
    EntryInfo entry;
    std::unique_ptr<Spool> spool;
    PackedMember packed;
    std::optional<std::string> failure;
    bool done = false;
};

// Threads that pack jobs in order, at most a few ahead of the one being
// written, so that what waits stays bounded.  Going out of scope stops
// them (a member being packed is finished first) and joins them.
class PackPool {
public:
    PackPool(std::vector<PackJob>& jobs, unsigned threads, const std::function<void(PackJob&, MemberPacker&)>& pack,
             const WriteSettings& settings)
        : jobs_(jobs), ahead_(2 * size_t{threads}) {
        for (unsigned t = 0; t < threads; ++t)
            threads_.emplace_back([this, pack, settings] {
                MemberPacker packer(settings);
                for (;;) {
                    size_t i;
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        changed_.wait(lock,
                                      [&] { return stop_ || taken_ == jobs_.size() || taken_ < written_ + ahead_; });
                        if (stop_ || taken_ == jobs_.size()) return;
                        i = taken_++;
                    }
                    pack(jobs_[i], packer);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        jobs_[i].done = true;
                    }
                    changed_.notify_all();
                }
            });
    }
    ~PackPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    PackPool(const PackPool&) = delete;
    PackPool& operator=(const PackPool&) = delete;

    // Waits for job i to be packed; false when interrupted first.
    bool Wait(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!jobs_[i].done) {
            if (Interrupted()) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }
    // Job i is in the archive: one more may be packed.
    void Written() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++written_;
        }
        changed_.notify_all();
    }

private:
    std::vector<PackJob>& jobs_;
    size_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t taken_ = 0;    // jobs handed to a thread
    size_t written_ = 0;  // jobs whose member is in the archive
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class WriteRun {
public:
    WriteRun(const Options& options, Report& report) : options_(options), report_(report) {
        settings_.method = MethodOf(options.method);
        settings_.effort = options.effort;
        settings_.headerLevel = static_cast<uint8_t>(options.headerLevel);
    }

    void SetBase(Fd base) { base_ = std::move(base); }
    // Writes the plan into a new archive at `path`.
    void Write(const std::string& path, const OldArchive* old, const std::vector<Gathered>& inputs,
               const std::vector<Planned>& plan, NameEncoder& names, bool replace, std::optional<mode_t> mode);

private:
    void Say(const Planned& step, const std::vector<Gathered>& inputs) {
        report_.Info(std::string(step.replaces ? "replaced " : "added    ") + Shown(inputs[step.index]));
    }
    void Failed(const Gathered& g, const std::string& why) {
        report_.Err(Shown(g) + ": " + why);
        report_.Fail(kExitFailed);
    }
    // Opens an input file for reading; throws MemberError.
    Fd OpenInput(const Gathered& g) const;
    void PackOne(PackJob& job, const Gathered& g, MemberPacker& packer, const std::string& directory) const;
    // Writes one new member, packing it here; a member that fails is said and left out.
    void WriteHere(MemberWriter& writer, const EntryInfo& entry, const Gathered& g);

    const Options& options_;
    Report& report_;
    WriteSettings settings_;
    Fd base_;
};

Fd WriteRun::OpenInput(const Gathered& g) const {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (options_.followLinks ? 0 : O_NOFOLLOW);
    Fd fd(openat(base_.get(), g.path.c_str(), flags));
    if (fd.get() < 0) throw MemberError("cannot open it: " + Why(errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != g.st.st_ino)
        throw MemberError("it changed before it could be read");
    return fd;
}

void WriteRun::PackOne(PackJob& job, const Gathered& g, MemberPacker& packer, const std::string& directory) const {
    try {
        Fd fd = OpenInput(g);
        FileData data(fd.get());
        job.spool = std::make_unique<Spool>(directory);
        job.packed = packer.Pack(data, *job.spool, [](uint64_t) { return Interrupted(); });
    } catch (const MemberError& error) {
        job.failure = error.what();
    } catch (const WriteError& error) {
        job.failure = error.what();
    }
}

void WriteRun::WriteHere(MemberWriter& writer, const EntryInfo& entry, const Gathered& g) {
    try {
        Fd fd = OpenInput(g);
        FileData data(fd.get());
        if (entry.size >= (uint64_t{1} << 20)) report_.BeforeLongWork();
        ProgressBar bar(Shown(g), entry.size, !options_.quiet);
        writer.Write(entry, &data, [&](uint64_t read) {
            if (entry.size > 0) bar.Show(static_cast<uint32_t>(std::min<uint64_t>(100, read * 100 / entry.size)));
            return Interrupted();
        });
    } catch (const MemberError& error) {
        if (Interrupted()) throw;
        Failed(g, error.what());
        throw;
    }
}

void WriteRun::Write(const std::string& path, const OldArchive* old, const std::vector<Gathered>& inputs,
                     const std::vector<Planned>& plan, NameEncoder& names, bool replace, std::optional<mode_t> mode) {
    ArchiveFile archive(path, replace, mode);
    MemberWriter writer(archive, settings_);
    if (old) archive.CopyFrom(old->file.get(), 0, old->archiveAt);

    // Every new entry's header first: what cannot be stored is said before
    // any packing.
    std::vector<std::optional<EntryInfo>> entries(inputs.size());
    for (const Planned& step : plan) {
        if (step.copied) continue;
        std::string why;
        entries[step.index] = EntryFor(inputs[step.index], names, &why);
        if (!entries[step.index]) Failed(inputs[step.index], why);
    }

    // With -j, files are packed on other threads into spools beside the archive.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::vector<PackJob> jobs;
    std::vector<size_t> jobOf(inputs.size());
    if (options_.jobs > 1) {
        for (const Planned& step : plan) {
            if (step.copied || !entries[step.index] || entries[step.index]->kind != lzhf::EntryKind::kFile) continue;
            jobOf[step.index] = jobs.size();
            jobs.push_back({step.index, *entries[step.index], nullptr, {}, std::nullopt, false});
        }
    }
    std::optional<PackPool> pool;
    if (!jobs.empty())
        pool.emplace(
            jobs, options_.jobs,
            [&](PackJob& job, MemberPacker& packer) { PackOne(job, inputs[job.input], packer, directory); }, settings_);

    for (const Planned& step : plan) {
        if (Interrupted()) throw MemberError("cancelled");
        if (step.copied) {
            const OldArchive::Piece& piece = old->members[step.index];
            archive.CopyFrom(old->file.get(), piece.from, piece.count);
            continue;
        }
        const Gathered& g = inputs[step.index];
        if (!entries[step.index]) continue;
        const EntryInfo& entry = *entries[step.index];
        if (writer.LevelFor(entry) != settings_.headerLevel)
            report_.Notice(Shown(g) + ": past 4 GiB, stored with a level-2 header");
        if (entry.kind != lzhf::EntryKind::kFile) {
            writer.Write(entry, nullptr);
        } else if (pool) {
            PackJob& job = jobs[jobOf[step.index]];
            if (!pool->Wait(jobOf[step.index]) || (job.failure && Interrupted())) throw MemberError("cancelled");
            const bool packed = !job.failure;
            if (packed) writer.WritePacked(entry, job.packed, *job.spool);
            if (!packed) Failed(g, *job.failure);
            job.spool.reset();
            pool->Written();
            if (!packed) continue;
        } else {
            try {
                WriteHere(writer, entry, g);
            } catch (const MemberError&) {
                if (Interrupted()) throw;
                continue;
            }
        }
        Say(step, inputs);
    }
    writer.End();
    if (old && old->end < static_cast<uint64_t>(old->size))
        archive.CopyFrom(old->file.get(), old->end + 1, static_cast<uint64_t>(old->size) - old->end - 1);
    if (Interrupted()) throw MemberError("cancelled");
    archive.Commit();
}

// The encoding new names are written in: the one asked for, else the one
// the archive's own names are in, where it can be written.
std::string WrittenEncoding(const Options& options, const OldArchive* old, Report& report) {
    if (options.encoding) return *options.encoding;
    if (!old) return "UTF-8";
    if (old->encoding == "CP932" || old->encoding == "ISO-8859-1") return old->encoding;
    if (old->encoding != "UTF-8") report.Notice("names are added in UTF-8; the archive's own are in " + old->encoding);
    return "UTF-8";
}

int Run(const Options& options, const std::function<const lzhhost::Library&()>& library, Report& report) {
    const std::string& path = options.archives.front();
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (options.command == Command::Create && exists && !options.force)
        throw WriteError(ShowText(path) + ": exists (use -f to replace it, or lzh add)");
    if (options.command == Command::Delete && !exists) throw WriteError(ShowText(path) + ": " + Why(errno));
    if (exists && S_ISDIR(existing.st_mode)) throw WriteError(ShowText(path) + ": is a directory");

    std::optional<OldArchive> old;
    if (exists && options.command != Command::Create) old = ReadOldArchive(path, library());

    WriteRun run(options, report);
    std::vector<Gathered> inputs;
    std::vector<Planned> plan;
    if (options.command == Command::Delete) {
        std::vector<bool> used(options.patterns.size());
        for (size_t i = 0; i < old->members.size(); ++i) {
            bool chosen = false;
            for (size_t p = 0; p < options.patterns.size(); ++p)
                if (PatternMatches(options.patterns[p], old->members[i].name)) chosen = used[p] = true;
            if (chosen)
                report.Info("deleted  " + old->members[i].shown);
            else
                plan.push_back({true, i});
        }
        for (size_t p = 0; p < options.patterns.size(); ++p)
            if (!used[p]) {
                report.Err("no member matches \"" + ShowText(options.patterns[p]) + "\"");
                report.Fail(kExitFailed);
            }
        if (plan.size() == old->members.size()) return report.status;  // nothing to delete: the archive stays
    } else {
        Fd base(open(options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (base.get() < 0) throw WriteError(ShowText(options.directory) + ": " + Why(errno));
        GatherSettings gather;
        gather.followLinks = options.followLinks;
        gather.excludes = options.excludes;
        if (exists) gather.skip.emplace_back(existing.st_dev, existing.st_ino);
        GatherReport said{[&report](const std::string& line) { report.Notice(line); },
                          [&report](const std::string& line) {
                              report.Err(line);
                              report.Fail(kExitFailed);
                          }};
        inputs = Gather(base, options.inputs, gather, said);
        run.SetBase(std::move(base));
        std::map<std::string, size_t> byName;
        for (size_t i = 0; i < inputs.size(); ++i) byName[inputs[i].storedName] = i;
        std::vector<bool> placed(inputs.size());
        if (old) {
            for (size_t i = 0; i < old->members.size(); ++i) {
                auto found = byName.find(old->members[i].name);
                if (found == byName.end() || placed[found->second]) {
                    plan.push_back({true, i});
                    continue;
                }
                placed[found->second] = true;
                plan.push_back({false, found->second, true});
            }
        }
        for (size_t i = 0; i < inputs.size(); ++i)
            if (!placed[i]) plan.push_back({false, i});
    }

    NameEncoder names(WrittenEncoding(options, old ? &*old : nullptr, report));
    std::optional<mode_t> mode;
    if (old) mode = old->mode;
    run.Write(path, old ? &*old : nullptr, inputs, plan, names, exists, mode);
    return report.status;
}

}  // namespace

int RunWriteCommand(const Options& options, const std::function<const lzhhost::Library&()>& library) {
    InstallInterruptHandler();
    Report report(true, options.quiet);
    int status = kExitOk;
    try {
        status = Run(options, library, report);
    } catch (const ArchiveError& error) {
        report.Err(ShowText(options.archives.front()) + ": " + error.what());
        status = std::max(kExitUnusable, error.exitCode);
    } catch (const WriteError& error) {
        report.Err(std::string(error.what()) + "; the archive is as it was");
        status = kExitFailed;
    } catch (const MemberError&) {
        // Only a cancel ends the whole run this way.
        report.Err("interrupted; the archive is as it was");
        status = InterruptedExitCode();
    } catch (const std::runtime_error& error) {
        report.Err(error.what());
        status = kExitUnusable;
    }
    Report::Flush();
    return std::max(status, report.status);
}

}  // namespace lzh
