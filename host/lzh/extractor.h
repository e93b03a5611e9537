// Extracting members under a target directory: where each goes, what is
// refused or skipped, and what is restored (contents, links, permission
// bits, times).  Every host that extracts as lzh does uses this.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_view.h"
#include "safe_output.h"
#include "sinks.h"

namespace lzh {

struct ExtractSettings {
    bool overwrite = false;          // replace existing files and links
    bool keepExisting = false;       // leave existing files and links as they are
    unsigned stripComponents = 0;    // leading components dropped from every name
    bool junkPaths = false;          // every file and link straight under the target
    bool restorePermissions = true;  // apply stored UNIX permission bits (under the umask)
    bool unsafeLinks = false;        // create links whose target may lead outside
    bool utc = false;                // DOS times are UTC instead of local time
    bool dryRun = false;             // decide everything, write nothing
    bool keepDamaged = false;        // keep what decoded of a damaged member, under its name + ".damaged"
};

// What became of one member.
struct MemberOutcome {
    // Kept: its name exists, and existing files are kept.  PassedOver:
    // nothing of its name is left to place (a directory's, with every file
    // straight under the target).
    enum class Kind { Extracted, Kept, PassedOver, Skipped, Failed };
    Kind kind = Kind::Extracted;
    std::string message;                // why it was skipped or failed
    std::vector<std::string> warnings;  // done, but not all of it (an unusable date)
    std::string shownName;              // the name as placed: leading separators removed
};

// What delivering a member's contents came to.
struct Delivery {
    std::optional<std::string> failure;  // why they were not delivered
    // Of contents that failed because they are damaged: how many of the
    // bytes written decoded before the damage (ArchiveView::Salvageable).
    std::optional<uint64_t> salvageable;
};

// Decodes `member` into `sink`.  `writeError` is where the sink keeps the
// reason of a failed write.
using DeliverFunction = std::function<Delivery(const Member& member, lzhhost::SinkBase& sink, const int* writeError)>;

// A directory whose permission bits or time could not be set.
struct DirectoryFailure {
    uint32_t position;      // the member's place among the archive's headers
    std::string shownName;  // as messages name it
    std::string why;
};

class Extractor {
public:
    // Opens the target directory, creating it when missing (not for a dry
    // run).  Throws std::runtime_error when it cannot.
    Extractor(const std::string& directory, ExtractSettings settings);

    MemberOutcome Extract(const Member& member, const DeliverFunction& deliver);

    // Extract in three steps, so that files can be written on several
    // threads.  PlaceOf answers where `member` goes under the target, or
    // nothing when it goes nowhere (`outcome` says why); it and Place are
    // called in member order, on one thread.  Place makes what the member
    // is at `place`, but for a file's contents (a directory, a link, a dry
    // run's part), and answers true when a file is left to WriteFile.
    // WriteFile may run on any thread, each file on one, as long as no
    // member placed meanwhile (by Place or WriteFile) has a place that is
    // another's, or leads through it, or that another leads through; only
    // a directory may be made on the way to a file being written.
    std::optional<std::vector<std::string>> PlaceOf(const Member& member, MemberOutcome& outcome);
    bool Place(const Member& member, std::vector<std::string>& place, MemberOutcome& outcome);
    void WriteFile(const Member& member, const std::vector<std::string>& place, const DeliverFunction& deliver,
                   MemberOutcome& outcome) const;

    // Sets the permission bits and times of the directories made, once
    // everything inside them is written.  Answers the members that failed
    // there, each with why.
    std::vector<DirectoryFailure> Finish();

    // True once a member's name lost its leading separators.
    bool strippedSeparators() const { return strippedSeparators_; }

private:
    // All that is kept of a directory member until Finish.
    struct PendingDirectory {
        uint32_t position;
        std::string shownName;
        std::vector<std::string> place;
        std::optional<std::time_t> modified;
        std::optional<mode_t> permissions;
    };

    // The member's place under the target; nothing when its name is only
    // separators.  Throws MemberError when the name must not be written.
    std::optional<std::vector<std::string>> PlaceOf(const DecodedName& name, MemberOutcome& outcome);
    // Drops the components --strip-components and --junk-paths leave out of
    // a member's place; answers false when nothing of it is left.
    bool Reshape(std::vector<std::string>& place, bool directory) const;
    // True, with the outcome set, when the member's name exists in
    // `directory` and existing files are kept.
    bool KeptAsItIs(const Fd& directory, const std::string& name, MemberOutcome& outcome) const;
    std::optional<mode_t> Permissions(const Member& member) const;
    void ExtractLink(const Member& member, const std::vector<std::string>& place, MemberOutcome& outcome);
    void ExtractFile(const Member& member, const std::vector<std::string>& place, const DeliverFunction& deliver,
                     MemberOutcome& outcome) const;
    // A dry run's part for a member placed at `place`: what a real run
    // would find there, on disk and made by the members before, and so do.
    // Throws MemberError where the real run would fail.
    void Foresee(const std::vector<std::string>& place, bool directory, MemberOutcome& outcome);

    ExtractSettings settings_;
    std::optional<TargetDirectory> target_;
    mode_t umask_;
    std::vector<PendingDirectory> directories_;
    bool strippedSeparators_ = false;
    // A dry run's record of what its members would have made, by their
    // places joined with '/': true for a directory.
    std::map<std::string, bool> foreseen_;
};

// The places of the files being written by WriteFile on other threads,
// and of the directories on their way, each with the number of the last
// piece of work that writes there, pieces being numbered in member order:
// a member whose place meets one of them waits for those pieces, so that
// it finds what it would find after them.
class PlacesInFlight {
public:
    // True when the member at `place` (a directory's when `directory`)
    // meets a place of the pieces from number `finished` on.
    bool Meets(const std::vector<std::string>& place, bool directory, size_t finished);
    // Notes the file at `place` written by piece number `piece`.
    void Add(const std::vector<std::string>& place, size_t piece, size_t finished);

private:
    bool Holds(const std::unordered_map<std::string, size_t>& places, size_t finished) const;

    std::unordered_map<std::string, size_t> files_, directories_;
    std::string key_;  // the place being looked up
};

}  // namespace lzh
