/*
 * Puts archive members on disk under one target directory. A member's name becomes a list of path
 * components, trimmed by the settings; a directory or link is then made at once, while a file's
 * contents are streamed into a pending file that is committed only after full delivery. A
 * MemberError along the way is caught and turned into a Failed outcome, so the caller can go on
 * with the next member. Directory bits and times wait in a list until Finish, which has to run
 * after the files are written. A dry run takes the same decisions against a record of what earlier
 * members would have made.
 */
#include "extractor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace lzh {

namespace {

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t CurrentUmask() {
    // The "e" in the mode opens the file close-on-exec, so a program started meanwhile does not
    // inherit it.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long mask = 0;
        bool found = false;
        // The value is read as octal: "Umask: 0022" gives 18, the number the mode bits need.
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %lo", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Reached when the status file cannot be opened or has no such line. The mask can only be read
    // here by setting one, so the old value is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::string WithoutLeadingSeparators(std::string shown) {
    // "//a/b" becomes "a/b". For "//" the search finds nothing and answers npos, which erases the
    // whole string.
    shown.erase(0, shown.find_first_not_of('/'));
    return shown;
}

std::string Why(int error) { return std::strerror(error); }

// Keeps the first `kept` bytes written to `file` of a damaged member of
// `size` bytes, placed at `place`, under its name + ".damaged": a name no
// good file has.  Answers what to say of it.
std::string KeepDamaged(PendingFile& file, const std::vector<std::string>& place, uint64_t kept, uint64_t size) {
    if (kept == 0) return "nothing of it decoded before the damage could be kept";
    std::string shown;
    for (const std::string& part : place) shown += (shown.empty() ? "" : "/") + part;
    shown = ShowText(shown) + ".damaged";
    const std::string count = std::to_string(kept) + (kept == 1 ? " byte" : " bytes");
    // A member can fail with all its bytes decoded, so that case is worded apart from a shortened
    // one.
    const std::string what = kept == size ? "all " + count + " of it, decoded,"
                                          : "its first " + count + ", decoded before the damage,";
    // A failure to keep the bytes becomes part of the text instead of leaving this function, so
    // that the caller still reports the damage itself.
    try {
        file.Keep(place.back() + ".damaged", kept);
    } catch (const MemberError& error) {
        return what + " not kept as " + shown + ": " + error.what();
    }
    return what + " kept as " + shown;
}

}  // namespace

Extractor::Extractor(const std::string& directory, ExtractSettings settings)
    : settings_(settings), umask_(CurrentUmask()) {
    // The choice is made at run time, which is why target_ is an optional filled in here.
    if (settings_.dryRun)
        target_.emplace(directory, TargetDirectory::LookOnly{});
    else
        target_.emplace(directory);
}

std::optional<std::vector<std::string>> Extractor::PlaceOf(const DecodedName& name, MemberOutcome& outcome) {
    const std::vector<std::string> components = name.Components();
    if (auto refusal = RefusePath(components)) {
        // A name of separators alone would be the target itself.
        if (name.StartsWithSeparator() && !PlaceComponents(components).empty()) throw MemberError(*refusal);
        if (!name.StartsWithSeparator()) throw MemberError(*refusal);
        outcome.kind = MemberOutcome::Kind::Skipped;
        outcome.message = "skipped: nothing is left of the name without its leading separators";
        return std::nullopt;
    }
    // Set only for a name that was accepted; a refused or skipped one has left by now.
    if (name.StartsWithSeparator()) strippedSeparators_ = true;
    return PlaceComponents(components);
}

bool Extractor::Reshape(std::vector<std::string>& place, bool directory) const {
    // The count is capped by the length: stripping 5 from a/b/c removes 3 and leaves nothing,
    // which the next test answers with false.
    const size_t dropped = std::min<size_t>(settings_.stripComponents, place.size());
    place.erase(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(dropped));
    if (place.empty() || (directory && settings_.junkPaths)) return false;
    // Runs after stripping, and needs the place not to be empty: a/b/c with one component stripped
    // is b/c, and then c.
    if (settings_.junkPaths) place.erase(place.begin(), place.end() - 1);
    return true;
}

bool Extractor::KeptAsItIs(const Fd& directory, const std::string& name, MemberOutcome& outcome) const {
    if (!settings_.keepExisting || !EntryExists(directory, name)) return false;
    outcome.kind = MemberOutcome::Kind::Kept;
    return true;
}

std::optional<mode_t> Extractor::Permissions(const Member& member) const {
    if (!settings_.restorePermissions || !member.header || !member.header->unixMode) return std::nullopt;
    return RestoredPermissions(*member.header->unixMode, umask_);
}

void Extractor::ExtractLink(const Member& member, const std::vector<std::string>& place, MemberOutcome& outcome) {
    const std::string target = member.link->second.Plain();
    if (target.empty()) throw MemberError("refused: the link has no target");
    // Tested before the dry run branches off, so both kinds of run skip the same links.
    if (auto outside = LinkLeadsOutside(place, target); outside && !settings_.unsafeLinks) {
        outcome.kind = MemberOutcome::Kind::Skipped;
        outcome.message = "skipped: " + *outside;
        return;
    }
    if (settings_.dryRun) return Foresee(place, false, outcome);
    const Fd directory = target_->EnterParents(place);
    if (KeptAsItIs(directory, place.back(), outcome)) return;
    PlaceLink(directory, place.back(), target, settings_.overwrite, member.Modified(settings_.utc));
}

void Extractor::ExtractFile(const Member& member, const std::vector<std::string>& place, const DeliverFunction& deliver,
                            MemberOutcome& outcome) const {
    Fd directory = target_->EnterParents(place);
    // Must come before the descriptor is moved into the pending file, and it spares decoding a
    // member that is not going to be written.
    if (KeptAsItIs(directory, place.back(), outcome)) return;
    PendingFile file(std::move(directory), place.back(), settings_.overwrite);
    lzhhost::DescriptorSink sink(file.fd());
    const Delivery delivery = deliver(member, sink, &sink.writeError);
    if (delivery.failure) {
        // An absent count means there is nothing to salvage; a count of zero still goes to
        // KeepDamaged, which says that nothing could be kept.
        if (!settings_.keepDamaged || !delivery.salvageable) throw MemberError(*delivery.failure);
        // Throws even when the bytes were kept, so the member still counts as failed.
        throw MemberError(*delivery.failure + "; " + KeepDamaged(file, place, *delivery.salvageable, member.Size()));
    }
    const std::optional<std::time_t> modified = member.Modified(settings_.utc);
    if (!modified && !member.Undated())
        outcome.warnings.push_back("the stored date is not valid; modification time not set");
    file.Commit(modified, Permissions(member));
}

void Extractor::Foresee(const std::vector<std::string>& place, bool directory, MemberOutcome& outcome) {
    // The directories on the way, as the real run would enter them: one a
    // member before made a file or link stops it, as one on disk does.
    const size_t parents = directory ? place.size() : place.size() - 1;
    std::vector<std::string> paths;
    // The place a, b, c gives "a", "a/b" and "a/b/c", the keys of foreseen_. The place must not be
    // empty; Reshape sees to that.
    for (size_t i = 0; i < place.size(); ++i) paths.push_back(i == 0 ? place[0] : paths.back() + "/" + place[i]);
    for (size_t i = 0; i < parents; ++i) {
        const auto made = foreseen_.find(paths[i]);
        if (made != foreseen_.end() && !made->second) throw NotADirectory(paths[i]);
    }
    const Fd found = target_->LookInto(place, parents);
    // Recorded only after the look at the disk, so a member that fails there adds nothing. The
    // parents stay recorded if the member itself is refused below, as a real run would have
    // entered them by then.
    for (size_t i = 0; i < parents; ++i) foreseen_.emplace(paths[i], true);
    if (directory) return;
    const auto made = foreseen_.find(paths.back());
    // The record goes before the disk: a second member of the same name finds the first one as
    // existing, though nothing was written.
    const Existing existing = made != foreseen_.end() ? (made->second ? Existing::Directory : Existing::Other)
                              : found.get() >= 0      ? ExistingEntry(found, place.back())
                                                      : Existing::Nothing;
    if (existing != Existing::Nothing && settings_.keepExisting) {
        outcome.kind = MemberOutcome::Kind::Kept;
        return;
    }
    RefuseToReplace(existing, settings_.overwrite);
    foreseen_[paths.back()] = false;
}

std::optional<std::vector<std::string>> Extractor::PlaceOf(const Member& member, MemberOutcome& outcome) {
    // Set before anything can throw, so that a failed member has a name to report too.
    outcome.shownName = WithoutLeadingSeparators(ShownName(member));
    try {
        if (member.unusable) throw MemberError(*member.unusable);
        std::optional<std::vector<std::string>> place =
            PlaceOf(member.link ? member.link->first : member.name, outcome);
        // This also passes over a file or link whose components were all stripped.
        if (place && !Reshape(*place, member.directory)) {
            outcome.kind = MemberOutcome::Kind::PassedOver;
            place.reset();
        }
        return place;
    } catch (const MemberError& error) {
        outcome.kind = MemberOutcome::Kind::Failed;
        outcome.message = error.what();
    }
    return std::nullopt;
}

bool Extractor::Place(const Member& member, std::vector<std::string>& place, MemberOutcome& outcome) {
    try {
        if (member.link) {
            ExtractLink(member, place, outcome);
        } else if (member.directory) {
            if (settings_.dryRun) {
                Foresee(place, true, outcome);
                return false;
            }
            target_->EnterDirectory(place);
            const std::optional<std::time_t> modified = member.Modified(settings_.utc);
            if (!modified && !member.Undated())
                outcome.warnings.push_back("the stored date is not valid; modification time not set");
            // The place is moved away here, so the caller must not use it afterwards; the false
            // answer below keeps Extract from doing so.
            directories_.push_back(
                {member.position, ShownName(member), std::move(place), modified, Permissions(member)});
        } else if (settings_.dryRun) {
            Foresee(place, false, outcome);
        } else {
            return true;
        }
    } catch (const MemberError& error) {
        outcome.kind = MemberOutcome::Kind::Failed;
        outcome.message = error.what();
    }
    return false;
}

void Extractor::WriteFile(const Member& member, const std::vector<std::string>& place, const DeliverFunction& deliver,
                          MemberOutcome& outcome) const {
    // Only MemberError is turned into an outcome; any other exception goes on to the caller.
    try {
        ExtractFile(member, place, deliver, outcome);
    } catch (const MemberError& error) {
        outcome.kind = MemberOutcome::Kind::Failed;
        outcome.message = error.what();
    }
}

MemberOutcome Extractor::Extract(const Member& member, const DeliverFunction& deliver) {
    MemberOutcome outcome;
    std::optional<std::vector<std::string>> place = PlaceOf(member, outcome);
    // The order matters: Place runs only with a place to use, and WriteFile only when Place left a
    // file to it.
    if (place && Place(member, *place, outcome)) WriteFile(member, *place, deliver, outcome);
    return outcome;
}

std::vector<DirectoryFailure> Extractor::Finish() {
    std::vector<DirectoryFailure> failures;
    // Innermost last made, first set: a directory whose bits shut out its
    // owner must not stop the ones inside it.
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
        const PendingDirectory& directory = *it;
        try {
            // Entered anew by its place, since the record holds the components and no open
            // descriptor.
            Fd fd = target_->EnterDirectory(directory.place);
            if (directory.permissions && fchmod(fd.get(), *directory.permissions) != 0)
                throw MemberError("cannot set its permissions: " + Why(errno));
            if (directory.modified) {
                // The first entry is the access time, set to now, and the second the modification
                // time, in whole seconds.
                struct timespec times[2] = {{0, UTIME_NOW}, {*directory.modified, 0}};
                if (futimens(fd.get(), times) != 0)
                    throw MemberError("cannot set its modification time: " + Why(errno));
            }
        } catch (const MemberError& error) {
            // Noted and passed by, so the remaining directories still get their bits and times.
            failures.push_back({directory.position, directory.shownName, error.what()});
        }
    }
    directories_.clear();
    return failures;
}

namespace {

// Past this many, the places of pieces long finished are let go.
constexpr size_t kPruneAt = 4096;

}  // namespace

// Looks up key_, which the caller must have built. With finished at 7, an entry of piece 7 still
// counts and one of piece 6 does not.
bool PlacesInFlight::Holds(const std::unordered_map<std::string, size_t>& places, size_t finished) const {
    const auto found = places.find(key_);
    return found != places.end() && found->second >= finished;
}

bool PlacesInFlight::Meets(const std::vector<std::string>& place, bool directory, size_t finished) {
    key_.clear();
    // Every leading part is tried, so a/b/c meets a file being written at a/b as well as one at
    // a/b/c.
    for (size_t i = 0; i < place.size(); ++i) {
        key_ += (i == 0 ? "" : "/") + place[i];
        if (Holds(files_, finished)) return true;
    }
    // A directory may be made on the way to a file being written.
    return !directory && Holds(directories_, finished);
}

void PlacesInFlight::Add(const std::vector<std::string>& place, size_t piece, size_t finished) {
    // Entries below `finished` can go because Holds would answer false for them anyway. Those of
    // unfinished pieces stay, so the map may grow past the limit.
    if (files_.size() >= kPruneAt) {
        std::erase_if(files_, [finished](const auto& entry) { return entry.second < finished; });
        std::erase_if(directories_, [finished](const auto& entry) { return entry.second < finished; });
    }
    key_.clear();
    for (size_t i = 0; i + 1 < place.size(); ++i) {
        key_ += (i == 0 ? "" : "/") + place[i];
        // The later number replaces the earlier one, so pieces must be added in rising order.
        // Adding a/b/c for piece 5 sets "a" and "a/b" here to 5, and "a/b/c" among the files.
        directories_[key_] = piece;
    }
    key_ += (place.size() == 1 ? "" : "/") + place.back();
    files_[key_] = piece;
}

}  // namespace lzh
