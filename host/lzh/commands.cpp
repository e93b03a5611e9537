// The four commands, each over one archive, and the runner that works
// through the archives given and prints their reports in order.
#include "commands.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>

#include "archive_view.h"
#include "extractor.h"
#include "inputs.h"
#include "listing.h"
#include "progress.h"
#include "report.h"
#include "runner.h"

namespace lzh {

namespace {

std::string Shown(const Member& member) { return ShownName(member); }

// True when the patterns select `member`, marking the patterns that select it.
bool Chosen(const Member& member, const Options& options, Report& report) {
    if (options.patterns.empty()) return true;
    bool take = false;
    const std::string name = OwnName(member).Plain();
    // Goes through all patterns even after a match. Stopping at the first would leave a second
    // pattern that covers the same member unmarked, and RunCommand would then report that it
    // matches nothing.
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        if (PatternMatches(options.patterns[i], name)) {
            report.patternUsed[i] = true;
            take = true;
        }
    }
    return take;
}

// Escapes the archive's path but not `shownName`, which callers must pass in a form ready for
// display.
std::string Where(const ArchiveView& view, const std::string& shownName) {
    return ShowText(view.path()) + ": " + shownName;
}

std::string Where(const ArchiveView& view, const Member& member) { return Where(view, Shown(member)); }

// What a total line adds for an archive not read whole.
std::string Incomplete(const ArchiveView& view) {
    const size_t regions = view.damagedRegions().size();
    std::string text;
    if (regions != 0) text = ", " + std::to_string(regions) + (regions == 1 ? " damaged region" : " damaged regions");
    if (!view.listingFailure().empty()) text += " (listing incomplete)";
    return text;
}


// An entry that can be neither file nor directory fails the listing;
// answers true, having said so, for one.
bool ReportedUnusable(const ArchiveView& view, const Member& member, Report& report) {
    if (!member.unusable) return false;
    report.Err(Where(view, member) + ": " + *member.unusable);
    report.Fail(kExitFailed);
    return true;
}

// A member whose header fails its own check is damaged whatever its data
// says: list, extract and cat name it as test does, and the run fails.
// Answers true for one.
bool ReportedDamagedHeader(const ArchiveView& view, const Member& member, Report& report) {
    if (!member.header || member.header->HeaderIntact()) return false;
    report.Err(Where(view, member) + ": " + HeaderDamage(*member.header));
    report.Fail(kExitFailed);
    return true;
}

// True once the run is to end early: interrupted, or standard output can
// take no more (a full disk, a reader that went away), as cat and tar stop.
bool Stopped() { return Interrupted() || StandardOutputError() != 0; }

// Member objects are written as they arrive; the totals follow them.
void ListJson(ArchiveView& view, const Options& options, Report& report) {
    uint64_t total = 0;
    bool first = true;
    std::string object;  // one member's, its buffer kept from member to member
    report.Write(JsonArchiveHead(view));
    view.Walk([&](const Member& member) {
        if (Stopped()) return false;
        if (!Chosen(member, options, report)) return true;
        // Shown all the same, the one with its error.
        ReportedUnusable(view, member, report) || ReportedDamagedHeader(view, member, report);
        object.clear();
        if (!first) object += ',';
        AppendMemberJson(object, member, options.utc);
        report.Write(object);
        first = false;
        total += member.Size();
        return true;
    });
    report.Out(JsonArchiveTail(total, view));
}

void ListTable(ArchiveView& view, const Options& options, Report& report) {
    if (options.archives.size() > 1) report.Out(ShowText(view.path()) + ":");
    const std::string& rule = TableRule(options.verbose);
    report.Out(TableHeading(options.verbose));
    report.Out(rule);
    uint64_t total = 0, packed = 0;
    size_t shown = 0;
    std::string line;  // kept from member to member
    view.Walk([&](const Member& member) {
        if (Stopped()) return false;
        if (!Chosen(member, options, report) || ReportedUnusable(view, member, report)) return true;
        ReportedDamagedHeader(view, member, report);
        MemberLine(line, member, options.verbose, options.utc);
        report.Out(line);
        total += member.Size();
        packed += member.header ? member.header->dataBytes : 0;
        ++shown;
        return true;
    });
    report.Out(rule);
    std::string count = std::to_string(shown) + (shown == 1 ? " member" : " members") + Incomplete(view);
    report.Out(TotalLine(options.verbose, packed, total, count));
    if (options.archives.size() > 1) report.Out("");
    report.listed = true;
    report.listedMembers += shown;
    report.listedBytes += total;
    report.listedPacked += packed;
}

// Names alone, for programs: as the table shows them, one a line, or
// exactly as stored (in UTF-8) and ended by a NUL.
void ListNames(ArchiveView& view, const Options& options, Report& report) {
    std::string name;  // kept from member to member
    view.Walk([&](const Member& member) {
        if (Stopped()) return false;
        if (!Chosen(member, options, report) || ReportedUnusable(view, member, report)) return true;
        ReportedDamagedHeader(view, member, report);
        name.clear();
        AppendListedName(name, member, !options.nulEnded);
        name += options.nulEnded ? '\0' : '\n';
        report.Write(name);
        return true;
    });
}

void List(ArchiveView& view, const Options& options, Report& report) {
    if (options.json)
        ListJson(view, options, report);
    else if (options.namesOnly)
        ListNames(view, options, report);
    else
        ListTable(view, options, report);
}

// A member this large takes long enough to decode that the lines before it
// should not wait for it.
constexpr uint64_t kLongWork = uint64_t{1} << 20;

// A member reader of a thread of its own, for members of the segment whose
// stream starts at `base`: what Deliver takes, as it takes a view.
struct ReaderAt {
    MemberReader& reader;
    int64_t base;

    lzhhost::ExtractResult Extract(const Member& member, lzhhost::SinkBase& sink,
                                   const lzhhost::ProgressFunction& progress) {
        return reader.Extract(member, base, sink, progress);
    }
    std::optional<uint64_t> Salvageable(const Member& member, const lzhhost::ExtractResult& result,
                                        uint64_t delivered) const {
        return reader.Salvageable(member, result, delivered);
    }
};

// Extracts one member from `from` (the view, or a ReaderAt) into `sink`;
// answers why it failed, or nothing.  `writeError`, when given, is where
// the sink keeps the reason of a failed write, which cancels the rest of
// the decoding: its bytes would go nowhere.  `salvageable`, when given,
// receives how much of a damaged member's contents decoded before the
// damage.
template <typename Source>
std::optional<std::string> Deliver(Source& from, const Member& member, lzhhost::SinkBase& sink, Report& report,
                                   bool progressAllowed, const int* writeError = nullptr,
                                   std::optional<uint64_t>* salvageable = nullptr) {
    if (member.Size() >= kLongWork) report.BeforeLongWork();
    ProgressBar bar(member.name, member.Size(), progressAllowed);
    lzhhost::ExtractResult result = from.Extract(member, sink, [&bar, writeError](uint32_t percent) {
        bar.Show(percent);
        return Interrupted() || (writeError != nullptr && *writeError != 0);
    });
    if (Interrupted()) return "cancelled";
    std::optional<std::string> failure = ExtractionFailure(member, result, sink.bytesAccepted());
    if (failure && writeError && *writeError != 0) return "write error: " + std::string(std::strerror(*writeError));
    if (salvageable) *salvageable = from.Salvageable(member, result, sink.bytesAccepted());
    return failure;
}

// Readers for the threads of a StreamedWork, one each.
std::deque<MemberReader> ReadersFor(const ArchiveView& view, unsigned threads) {
    std::deque<MemberReader> readers;
    for (unsigned t = 0; t < threads; ++t) readers.emplace_back(view);
    return readers;
}

// The line test ends an archive with.
std::string TestSummary(const ArchiveView& view, size_t tested, size_t failed, size_t skipped) {
    std::string summary = ShowText(view.path()) + ": " + std::to_string(tested) + " tested, ";
    summary += failed ? std::to_string(failed) + " failed"
                      : std::string(tested && view.Complete() ? "all ok" : "none failed");
    if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
    if (Interrupted()) summary += ", interrupted";
    return summary + Incomplete(view);
}

// What the walk of `view` finds damaged is said in its place among the
// members, by a piece of `work`.
void SayDamageIn(ReportedWork& work, ArchiveView& view) {
    view.OnDamage([&work, &view](const DamagedRegion& region) {
        work.Add([message = ShowText(view.path()) + ": " + region.message](unsigned, Report& said) {
            said.Err(message);
            said.Fail(kExitFailed);
        });
    });
}

void NoteFailure(const std::string& why, Report& report) {
    // Tells an interrupt from a failed member by the text alone; any change of wording in Deliver
    // must be made here too.
    report.Fail(why == "cancelled" ? InterruptedExitCode() : kExitFailed);
}

void Test(ArchiveView& view, const Options& options, Report& report) {
    size_t tested = 0, failed = 0, skipped = 0;
    view.Walk([&](const Member& found) {
        if (Stopped()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        std::optional<std::string> failure = member->unusable;
        if (!failure && member->header && !member->header->HeaderIntact()) failure = HeaderDamage(*member->header);
        if (!failure && member->link) {
            report.Info("skipped  " + Shown(*member) + " (symbolic link)");
            ++skipped;
            return true;
        }
        if (!failure && member->directory) return true;  // nothing to check
        if (!failure) {
            lzhhost::NullSink sink;
            failure = Deliver(view, *member, sink, report, options.jobs <= 1 && !options.quiet);
        }
        ++tested;
        if (failure) {
            ++failed;
            report.Out("FAILED   " + Shown(*member) + ": " + *failure);
            NoteFailure(*failure, report);
        } else {
            report.Info("ok       " + Shown(*member));
        }
        return true;
    });
    report.Info(TestSummary(view, tested, failed, skipped));
}

// Test of one archive with -j: the walk goes on while members decode on
// the work's threads, each on a filter instance of its own, and what each
// member says prints in member order, the walk's own messages in their
// place among them.
void TestInParallel(ArchiveView& view, const Options& options, Report& report) {
    std::deque<MemberReader> readers = ReadersFor(view, options.jobs);
    std::atomic<size_t> failed{0};
    size_t tested = 0, skipped = 0;
    ReportedWork work(options.jobs, options.quiet);
    SayDamageIn(work, view);
    view.Walk([&](const Member& found) {
        if (Stopped()) return false;
        if (!Chosen(found, options, report)) return true;
        std::optional<std::string> failure = found.unusable;
        if (!failure && found.header && !found.header->HeaderIntact()) failure = HeaderDamage(*found.header);
        if (!failure && found.link) {
            work.Add(
                [line = "skipped  " + Shown(found) + " (symbolic link)"](unsigned, Report& said) { said.Info(line); });
            ++skipped;
            return true;
        }
        if (!failure && found.directory) return true;  // nothing to check
        ++tested;
        work.Add([&readers, &failed, member = found, base = view.SegmentBase(found), failure](unsigned thread,
                                                                                              Report& said) mutable {
            if (!failure && !Stopped()) {
                ReaderAt from{readers[thread], base};
                lzhhost::NullSink sink;
                failure = Deliver(from, member, sink, said, false);
            }
            if (failure) {
                ++failed;
                said.Out("FAILED   " + Shown(member) + ": " + *failure);
                NoteFailure(*failure, said);
            } else if (!Stopped()) {
                said.Info("ok       " + Shown(member));
            }
        });
        return true;
    });
    report.Fail(work.Finish());
    view.OnDamage(nullptr);  // it names the work, which ends here
    report.Info(TestSummary(view, tested, failed, skipped));
}

ExtractSettings SettingsOf(const Options& options) {
    ExtractSettings settings;
    settings.overwrite = options.force;
    settings.keepExisting = options.keepOld;
    settings.stripComponents = options.stripComponents;
    settings.junkPaths = options.junkPaths;
    settings.restorePermissions = options.restorePermissions;
    settings.unsafeLinks = options.unsafeLinks;
    settings.utc = options.utc;
    settings.dryRun = options.dryRun;
    settings.keepDamaged = options.keepDamaged;
    return settings;
}

// What extract says of `member` once it is done with it.
void SayOutcome(const ArchiveView& view, const Member& member, const MemberOutcome& outcome, const Options& options,
                Report& report) {
    for (const std::string& warning : outcome.warnings) report.Err(Where(view, outcome.shownName) + ": " + warning);
    switch (outcome.kind) {
        case MemberOutcome::Kind::Extracted:
            report.Info((options.dryRun ? "would extract " : "extracted ") + outcome.shownName);
            break;
        case MemberOutcome::Kind::Kept:
            report.Info((options.dryRun ? "would keep existing " : "kept existing ") + outcome.shownName);
            break;
        case MemberOutcome::Kind::PassedOver: break;
        case MemberOutcome::Kind::Skipped:
            report.Err(Where(view, Shown(member)) + ": " + outcome.message +
                       (member.link ? " (--unsafe-links creates it)" : ""));
            break;
        case MemberOutcome::Kind::Failed:
            report.Err(Where(view, Shown(member)) + ": " + outcome.message);
            NoteFailure(outcome.message, report);
            break;
    }
}

// Said once an archive's extraction is done.
void SayDirectoryFailures(const ArchiveView& view, Extractor& extractor, Report& report) {
    for (const DirectoryFailure& failure : extractor.Finish()) {
        report.Err(Where(view, failure.shownName) + ": " + failure.why);
        report.Fail(kExitFailed);
    }
}

void StrippedNotice(const ArchiveView& view, Report& report) {
    report.Notice(ShowText(view.path()) + ": removing leading '/' from member names");
}

void Extract(ArchiveView& view, const Options& options, Report& report) {
    Extractor extractor(options.directory, SettingsOf(options));
    auto deliver = [&view, &options, &report](const Member& member, lzhhost::SinkBase& sink, const int* writeError) {
        Delivery delivery;
        delivery.failure = Deliver(view, member, sink, report, !options.quiet, writeError, &delivery.salvageable);
        return delivery;
    };
    bool noticed = false;
    view.Walk([&](const Member& found) {
        if (Stopped()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        // Its file is still made when its data checks out.
        ReportedDamagedHeader(view, *member, report);
        const MemberOutcome outcome = extractor.Extract(*member, deliver);
        if (extractor.strippedSeparators() && !noticed) {
            noticed = true;
            StrippedNotice(view, report);
        }
        SayOutcome(view, *member, outcome, options, report);
        return true;
    });
    SayDirectoryFailures(view, extractor, report);
}

// Extraction of one archive with -j: the walk places each member in turn
// while the files' contents decode and are written on the work's threads,
// each on a filter instance of its own; what each member says prints in
// member order.
void ExtractInParallel(ArchiveView& view, const Options& options, Report& report) {
    Extractor extractor(options.directory, SettingsOf(options));
    std::deque<MemberReader> readers = ReadersFor(view, options.jobs);
    ReportedWork work(options.jobs, options.quiet);
    SayDamageIn(work, view);
    PlacesInFlight inFlight;
    bool noticed = false;
    view.Walk([&](const Member& found) {
        if (Stopped()) return false;
        if (!Chosen(found, options, report)) return true;
        MemberOutcome outcome;
        std::optional<std::vector<std::string>> place = extractor.PlaceOf(found, outcome);
        bool writes = false;
        if (place) {
            if (inFlight.Meets(*place, found.directory && !found.link, work.finished())) work.Settle();
            writes = extractor.Place(found, *place, outcome);
            if (writes) inFlight.Add(*place, work.added(), work.finished());
        }
        const bool notice = extractor.strippedSeparators() && !noticed;
        noticed = noticed || notice;
        work.Add([&, member = found, base = view.SegmentBase(found), place = std::move(place), outcome, writes,
                  notice](unsigned thread, Report& said) mutable {
            ReportedDamagedHeader(view, member, said);
            if (writes) {
                if (Stopped()) return;  // as a walk stopped before it
                ReaderAt from{readers[thread], base};
                auto deliver = [&from, &said](const Member& of, lzhhost::SinkBase& sink, const int* writeError) {
                    Delivery delivery;
                    delivery.failure = Deliver(from, of, sink, said, false, writeError, &delivery.salvageable);
                    return delivery;
                };
                extractor.WriteFile(member, *place, deliver, outcome);
            }
            if (notice) StrippedNotice(view, said);
            SayOutcome(view, member, outcome, options, said);
        });
        return true;
    });
    report.Fail(work.Finish());
    view.OnDamage(nullptr);  // it names the work, which ends here
    SayDirectoryFailures(view, extractor, report);
}

void Cat(ArchiveView& view, const Options& options, Report& report) {
    view.Walk([&](const Member& found) {
        if (Stopped()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        if (member->link) {
            report.Err(Where(view, *member) + ": skipped: a symbolic link has no contents");
            return true;
        }
        if (member->directory) return true;
        if (member->unusable) {
            report.Err(Where(view, *member) + ": " + *member->unusable);
            report.Fail(kExitFailed);
            return true;
        }
        std::optional<std::string> failure;
        if (ReportedDamagedHeader(view, *member, report)) {
            // Nothing of it is written unless its data checks out first.
            lzhhost::NullSink check;
            failure = Deliver(view, *member, check, report, !options.quiet);
        }
        if (!failure) {
            Report::Flush();  // the members' bytes go straight to standard output
            lzhhost::DescriptorSink sink(STDOUT_FILENO);
            failure = Deliver(view, *member, sink, report, !options.quiet, &sink.writeError);
            if (sink.writeError != 0) {
                // Said once for the whole run, as for any other output.
                NoteStandardOutputError(sink.writeError);
                return false;
            }
        }
        if (failure) {
            report.Err(Where(view, *member) + ": " + *failure);
            NoteFailure(*failure, report);
        }
        return true;
    });
}

// A later argument naming an existing file counts as an archive, so a
// member name that happens to be a file here reads as a broken archive; say
// where member names go, unless "--" was used or the name says archive.
std::string ArchiveProblem(const ArchiveError& error, size_t argument, const Options& options) {
    std::string problem = error.what();
    const std::string& path = options.archives[argument];
    // Compares the whole message, so the hint depends on the exact wording thrown for a file that
    // holds no archive. The first argument is exempt because it must be an archive in any case.
    if (argument > 0 && !options.dashes && !HasArchiveSuffix(path) && problem == "not an LZH archive")
        problem += " (member names go after --)";
    return problem;
}

// What a thread reads archives with, kept from archive to archive: opening
// the name converters afresh took a tenth of listing a small archive, and
// the view's buffers about as much again.  A run has one library and one
// encoding, so the first archive's serve for every one after it.
struct Reader {
    NameDecoder names;
    ArchiveView view;
    FileHead glance;  // an archive's first bytes, read as it is opened
    Reader(const Options& options, const lzhhost::Library& library)
        : names(options.encoding), view(library, names, options.recover) {}
};

// The reader of the calling thread, reading archive number `argument`
// until the end of its scope, which closes it: the reader outlives the run
// (and the library) and must hold no filter instance then.
class ReadingArchive {
public:
    ReadingArchive(size_t argument, const Options& options, const lzhhost::Library& library, ArchiveInputs& inputs)
        : reader_(ReaderOfThisThread(options, library)), view_(reader_.view) {
        try {
            int64_t size = 0;
            Fd file = inputs.Open(argument, options.archives[argument], size, reader_.glance);
            view_.Read(std::move(file), size, options.archives[argument], &reader_.glance);
        } catch (...) {
            view_.Close();
            throw;
        }
    }
    ~ReadingArchive() { view_.Close(); }
    ReadingArchive(const ReadingArchive&) = delete;
    ReadingArchive& operator=(const ReadingArchive&) = delete;
    ArchiveView& view() { return view_; }

private:
    static Reader& ReaderOfThisThread(const Options& options, const lzhhost::Library& library) {
        thread_local std::optional<Reader> reader;
        if (!reader) reader.emplace(options, library);
        return *reader;
    }

    Reader& reader_;
    ArchiveView& view_;
};

void RunOnArchive(size_t argument, const Options& options, const lzhhost::Library& library, ArchiveInputs& inputs,
                  Report& report) {
    const std::string& path = options.archives[argument];
    try {
        ReadingArchive reading(argument, options, library, inputs);
        ArchiveView& view = reading.view();
        // Damage is said where the walk finds it, before the members after it.
        view.OnDamage([&](const DamagedRegion& region) {
            report.Err(ShowText(path) + ": " + region.message);
            report.Fail(kExitFailed);
        });
        if (view.skippedBytes() != 0)
            report.Notice(ShowText(path) + ": skipped " + std::to_string(view.skippedBytes()) +
                          " bytes at offset 0 before the archive");
        report.patternUsed.assign(options.patterns.size(), false);
        switch (options.command) {
            case Command::List: List(view, options, report); break;
            case Command::Test:
                if (options.jobs > 1 && options.archives.size() == 1)
                    TestInParallel(view, options, report);
                else
                    Test(view, options, report);
                break;
            case Command::Extract:
                if (options.jobs > 1 && options.archives.size() == 1)
                    ExtractInParallel(view, options, report);
                else
                    Extract(view, options, report);
                break;
            case Command::Cat: Cat(view, options, report); break;
            case Command::Create:
            case Command::Add:
            case Command::Delete: break;  // RunWriteCommand's
        }
        if (!view.listingFailure().empty()) {
            report.Err(ShowText(path) + ": " + view.listingFailure());
            report.Fail(kExitFailed);
        }
    } catch (const ArchiveError& error) {
        const std::string problem = ArchiveProblem(error, argument, options);
        report.Err(ShowText(path) + ": " + problem);
        if (options.json) report.Out(JsonArchiveError(path, problem));
        report.Fail(error.exitCode);
    } catch (const std::exception& error) {
        report.Err(ShowText(path) + ": " + error.what());
        report.Fail(kExitUnusable);
    }
    if (report.patternUsed.size() != options.patterns.size()) report.patternUsed.assign(options.patterns.size(), false);
}

// Opens every archive before anything is written, so that a command line
// naming a file that is no archive does no work; answers the exit code.
int CheckArchives(const Options& options, ArchiveInputs& inputs) {
    int status = kExitOk;
    FileHead glance;
    for (size_t i = 0; i < options.archives.size(); ++i) {
        try {
            int64_t size = 0;
            Fd file = inputs.Open(i, options.archives[i], size, glance);
            LocateIn(file.get(), size, glance, true);
        } catch (const ArchiveError& error) {
            std::fprintf(stderr, "lzh: %s: %s\n", ShowText(options.archives[i]).c_str(),
                         ArchiveProblem(error, i, options).c_str());
            status = std::max(status, error.exitCode);
        }
    }
    return status;
}

// What the end of a run needs of the reports of its archives, gathered as
// each is done: a run of many archives keeps no report of each.
struct RunTotals {
    int status = kExitOk;
    std::vector<bool> patternUsed;
    size_t archivesListed = 0;
    uint64_t members = 0, bytes = 0, packed = 0;

    explicit RunTotals(size_t patterns) : patternUsed(patterns, false) {}
    void Add(const Report& report) {
        status = std::max(status, report.status);
        // A report of an archive not begun (the run was stopped) has none.
        for (size_t i = 0; i < report.patternUsed.size() && i < patternUsed.size(); ++i)
            patternUsed[i] = patternUsed[i] || report.patternUsed[i];
        if (!report.listed) return;
        ++archivesListed;
        members += report.listedMembers, bytes += report.listedBytes, packed += report.listedPacked;
    }
};

// One line for all archives of a table listing.
void PrintGrandTotal(const RunTotals& totals, const Options& options) {
    if (options.command != Command::List || options.json || options.namesOnly || options.archives.size() < 2) return;
    const size_t archives = totals.archivesListed;
    const uint64_t members = totals.members, bytes = totals.bytes, packed = totals.packed;
    std::string line = "total: " + std::to_string(archives) + (archives == 1 ? " archive, " : " archives, ") +
                       std::to_string(members) + (members == 1 ? " member, " : " members, ") + std::to_string(bytes) +
                       " bytes";
    if (options.verbose) line += " (" + std::to_string(packed) + " packed, " + Ratio(packed, bytes) + ")";
    Report(true, false).Out(line);
}

}  // namespace

bool PatternMatches(const std::string& pattern, const std::string& name) {
    // With flags of 0, '*' and '?' also match '/', so "*.txt" selects "docs/a.txt" as well as
    // "a.txt".
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    // A directory's name selects everything under it.
    std::string directory = pattern;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    // The prefix is compared literally, and the next character must be '/': "docs/" is cut to
    // "docs" and selects "docs/a.txt" but not "docs2/a.txt". A pattern of slashes alone is cut to
    // nothing and selects nothing here.
    return !directory.empty() && name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0 &&
           name[directory.size()] == '/';
}

int RunCommand(const Options& options, const lzhhost::Library& library) {
    ArchiveInputs inputs(options.archives.size());
    if (options.command == Command::Extract || options.command == Command::Cat) {
        if (int status = CheckArchives(options, inputs); status != kExitOk) return status;
    }
    InstallInterruptHandler();
    RunTotals totals(options.patterns.size());
    const bool parallel = options.jobs > 1 && options.archives.size() > 1 &&
                          (options.command == Command::List || options.command == Command::Test);
    if (parallel) {
        OrderedWork work(options.archives.size(), options.quiet);
        work.Run(
            options.jobs, [&](size_t i, Report& report) { RunOnArchive(i, options, library, inputs, report); },
            Stopped);
        for (const Report& report : work.reports()) totals.Add(report);
    } else {
        for (size_t i = 0; i < options.archives.size(); ++i) {
            if (Stopped()) break;
            Report report(true, options.quiet);
            RunOnArchive(i, options, library, inputs, report);
            totals.Add(report);
        }
    }
    PrintGrandTotal(totals, options);
    Report::Flush();
    int status = totals.status;
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        if (!totals.patternUsed[i]) {
            std::fprintf(stderr, "lzh: no member matches \"%s\"\n", ShowText(options.patterns[i]).c_str());
            status = std::max(status, kExitFailed);
        }
    }
    if (Interrupted()) status = InterruptedExitCode();
    return status;
}

}  // namespace lzh
