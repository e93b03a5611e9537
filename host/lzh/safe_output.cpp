/*
 * Turns member paths into descriptors and puts files and links in place by renaming them from
 * temporary names. RefusePath, PlaceComponents and LinkLeadsOutside judge the text alone and touch
 * no file system. TargetDirectory then walks the components down from its root descriptor, and
 * PendingFile and PlaceLink work relative to the directory descriptor they are given, so no path
 * is looked up again from the top. Both share TemporaryName, CheckFinalName and MoveIntoPlace:
 * check the name, create beside it, set the attributes, then rename.
 */
#include "safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "names.h"

namespace lzh {

namespace {

// "C:" alone counts, and so does "c:name". The letters are compared as ASCII ranges, so the locale
// has no say.
bool HasDrivePrefix(const std::string& component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

std::string Why(int error) { return std::strerror(error); }

// Makes the directory and every missing one above it; answers why the
// first one that could not be made failed (the ones after it fail only
// for want of it), or 0.  Whether that matters shows when the directory
// is opened.
int MakeDirectories(const std::string& path) {
    int failure = 0;
    // Starting at 1 skips the slash of an absolute path: "/a/b" makes "/a", then "/a/b". On the
    // last pass `slash` is npos, and substr then yields the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST && failure == 0) failure = errno;
        if (slash == std::string::npos) return failure;
    }
}

// Renames `from` to `to` within `directory`; an existing `to` is replaced
// only when `overwrite` is set.
void MoveIntoPlace(int dir, const std::string& from, const std::string& to, bool overwrite) {
    int renamed = overwrite ? renameat(dir, from.c_str(), dir, to.c_str())
                            : renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE);
    // Either error means the flag is not supported here; any other failure, EEXIST included, goes
    // straight to the report below.
    if (renamed != 0 && !overwrite && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link refuses an
        // existing name just as well.
        renamed = linkat(dir, from.c_str(), dir, to.c_str(), 0);
        // After linkat the file has both names, so the temporary one has to go.
        if (renamed == 0) unlinkat(dir, from.c_str(), 0);
    }
    if (renamed != 0) {
        // Saved before any string is built, as an allocation may change errno.
        int error = errno;
        if (error == EEXIST) throw MemberError("already exists (use -f to overwrite)");
        throw MemberError("cannot move it into place: " + Why(error));
    }
}

Existing ExistingAt(int dir, const std::string& name) {
    struct stat st {};
    // A link to a directory answers Other, as the link itself is what would be replaced. Any
    // failure to look reads as Nothing.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Existing::Nothing;
    return S_ISDIR(st.st_mode) ? Existing::Directory : Existing::Other;
}

// Refuses a final name that is a directory, or that exists without `overwrite`.
void CheckFinalName(int dir, const std::string& name, bool overwrite) {
    // An early refusal, before anything is created. An entry may still appear later, so without
    // `overwrite` MoveIntoPlace refuses an existing name again at the moment of the move.
    RefuseToReplace(ExistingAt(dir, name), overwrite);
}

// Each thread has a generator of its own, so no lock is needed. Names can still collide: callers
// must create the entry exclusively and try again on EEXIST.
std::string TemporaryName() {
    static thread_local std::mt19937 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".lzh-%08x.part", static_cast<unsigned>(random()));
    return name;
}

}  // namespace

std::optional<std::string> RefusePath(const std::vector<std::string>& components) {
    // Leading empty components are passed over, so {"", "C:", "x"} is refused for its drive prefix
    // just as {"C:", "x"} is.
    auto first = std::find_if(components.begin(), components.end(), [](const std::string& c) { return !c.empty(); });
    if (first != components.end() && HasDrivePrefix(*first)) return "refused: the name has a drive prefix";
    for (const std::string& component : components) {
        if (component == "..") return "refused: the name has a \"..\" component";
        // Each component later goes to the system as one name: a '/' inside would make a single
        // openat cross several directories, and a zero byte would cut the name short at c_str().
        if (component.find('/') != std::string::npos || component.find('\0') != std::string::npos)
            return "refused: the name holds a character that is not allowed in a file name";
    }
    if (PlaceComponents(components).empty()) return "refused: the name is empty";
    return std::nullopt;
}

std::vector<std::string> PlaceComponents(const std::vector<std::string>& components) {
    std::vector<std::string> place;
    for (const std::string& component : components)
        if (!component.empty() && component != ".") place.push_back(component);
    return place;
}

std::optional<std::string> LinkLeadsOutside(const std::vector<std::string>& place, const std::string& target) {
    if (!target.empty() && target.front() == '/') return "its target is an absolute path";
    // One empty part to begin with, so that parts.back() exists from the first character on.
    // "a//b" yields an empty part in the middle, which the loop below skips.
    std::vector<std::string> parts(1);
    for (char c : target) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (HasDrivePrefix(parts.front())) return "its target has a drive prefix";
    // How many directories lie between the target and the link. For the place a/b/link it is 2:
    // "../../x" stays inside, while "../../../x" brings `up` to 3 and is refused.
    const size_t depth = place.empty() ? 0 : place.size() - 1;
    size_t up = 0;
    bool named = false;
    for (const std::string& part : parts) {
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            named = true;
        } else if (named) {
            return "its target has a \"..\" after a named component";
        } else if (++up > depth) {
            return "its target leads outside the target directory";
        }
    }
    return std::nullopt;
}

mode_t RestoredPermissions(uint16_t storedMode, mode_t umask) {
    // The umask is applied by hand because fchmod, unlike creating a file, does not apply it. A
    // stored 04775 under umask 022 gives 0755.
    return static_cast<mode_t>(storedMode & 0777u & ~umask);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, assigning an Fd to itself would close the descriptor and then keep its
    // stale number.
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) close(fd_);
}

// The caller now owns the descriptor and must close it; this object holds -1 and its destructor
// does nothing.
int Fd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool EntryExists(const Fd& directory, const std::string& name) {
    struct stat st {};
    return fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Existing ExistingEntry(const Fd& directory, const std::string& name) { return ExistingAt(directory.get(), name); }

void RefuseToReplace(Existing existing, bool overwrite) {
    if (existing == Existing::Directory) throw MemberError("a directory of that name exists");
    if (existing == Existing::Other && !overwrite) throw MemberError("already exists (use -f to overwrite)");
}

MemberError NotADirectory(const std::string& walked) {
    std::string why = "\"";
    why += ShowText(walked);
    why += "\" exists and is not a directory";
    return MemberError(why);
}

TargetDirectory::TargetDirectory(const std::string& path) {
    const int notMade = MakeDirectories(path);
    // No O_NOFOLLOW here: the target directory itself may be a symbolic link, and only the
    // components below it may not.
    root_ = Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_.get() >= 0) return;
    // A directory that is missing because it could not be made is missing
    // for that reason (a read-only file system, no permission, no space).
    const int error = errno == ENOENT && notMade != 0 ? notMade : errno;
    throw std::runtime_error("cannot use \"" + ShowText(path) + "\" as the target directory: " + Why(error));
}

TargetDirectory::TargetDirectory(const std::string& path, LookOnly) {
    root_ = Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing directory leaves root_ at -1, which LookInto answers with an empty Fd.
    if (root_.get() < 0 && errno != ENOENT)
        throw std::runtime_error("cannot use \"" + ShowText(path) + "\" as the target directory: " + Why(errno));
}

Fd TargetDirectory::EnterParents(const std::vector<std::string>& components) const {
    // The test for empty keeps size() - 1 from wrapping around; the answer is then the target
    // directory itself.
    return Enter(components, components.empty() ? 0 : components.size() - 1, true);
}

Fd TargetDirectory::EnterDirectory(const std::vector<std::string>& components) const {
    return Enter(components, components.size(), true);
}

Fd TargetDirectory::LookInto(const std::vector<std::string>& components, size_t count) const {
    return Enter(components, count, false);
}

// `count` must not exceed the number of components. With `create` set, each step makes the
// directory first and opens it after, so an existing one and a new one take the same way.
Fd TargetDirectory::Enter(const std::vector<std::string>& components, size_t count, bool create) const {
    if (!create && root_.get() < 0) return Fd();  // a target still to be made holds nothing
    // A duplicate, so that the descriptor handed out can be closed while root_ stays open for the
    // next member.
    Fd current(dup(root_.get()));
    if (current.get() < 0) throw MemberError("cannot open the target directory: " + Why(errno));
    std::string walked;
    for (size_t i = 0; i < count; ++i) {
        const std::string& part = components[i];
        walked += (walked.empty() ? "" : "/") + part;
        // EEXIST says only that some entry has this name; the openat below finds out whether it is
        // a real directory.
        if (create && mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            throw MemberError("cannot create directory \"" + ShowText(walked) + "\": " + Why(errno));
        Fd next(openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            // Kept because the fstatat below may overwrite errno. That second look only chooses
            // the message: the entry is refused whatever it finds.
            int error = errno;
            if (!create && error == ENOENT) return Fd();
            struct stat st {};
            if (fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                throw MemberError("refused: \"" + ShowText(walked) + "\" is a symbolic link");
            if (error == ENOTDIR) throw NotADirectory(walked);
            throw MemberError("cannot open directory \"" + ShowText(walked) + "\": " + Why(error));
        }
        // The assignment closes the parent, so however deep the path, the walk holds at most two
        // descriptors of its own.
        current = std::move(next);
    }
    return current;
}

PendingFile::PendingFile(Fd directory, std::string name, bool overwrite)
    : directory_(std::move(directory)), name_(std::move(name)), overwrite_(overwrite) {
    CheckFinalName(directory_.get(), name_, overwrite_);
    for (int attempt = 0; attempt < 100 && file_.get() < 0; ++attempt) {
        std::string candidate = TemporaryName();
        // O_EXCL makes an existing entry, a link included, fail with EEXIST instead of being
        // opened, and the loop then draws another name.
        file_ =
            Fd(openat(directory_.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // The name is recorded only once the file is ours, so the destructor cannot remove an
        // entry that something else made.
        if (file_.get() >= 0)
            temporary_ = std::move(candidate);
        else if (errno != EEXIST)
            throw MemberError("cannot create a file here: " + Why(errno));
    }
    if (file_.get() < 0) throw MemberError("cannot find a free temporary name beside it");
}

PendingFile::~PendingFile() {
    // Also cleans up after a Commit that threw, as committed_ is set only after the rename.
    // directory_ is still open here, since members are destroyed after this body.
    if (!committed_ && !temporary_.empty()) unlinkat(directory_.get(), temporary_.c_str(), 0);
}

// May be called once, after the last write: a later write would change the modification time
// again, and the descriptor is gone afterwards. Since the rename comes last, the final name never
// shows a file whose attributes are still to be set.
void PendingFile::Commit(std::optional<std::time_t> modified, std::optional<mode_t> permissions) {
    if (permissions && fchmod(file_.get(), *permissions) != 0)
        throw MemberError("cannot set its permissions: " + Why(errno));
    if (modified) {
        // The first entry is the access time, set to now; the second is the modification time, in
        // whole seconds.
        struct timespec times[2] = {{0, UTIME_NOW}, {*modified, 0}};
        if (futimens(file_.get(), times) != 0) throw MemberError("cannot set its modification time: " + Why(errno));
    }
    // Released first, so that the destructor does not close the number again even when close
    // fails. Some file systems report a failed write only at close, so its answer must be checked
    // before the rename.
    if (close(file_.Release()) != 0) throw MemberError("write error: " + Why(errno));
    MoveIntoPlace(directory_.get(), temporary_, name_, overwrite_);
    committed_ = true;
}

void PendingFile::Keep(const std::string& name, uint64_t length) {
    // The constructor checked a different name, so this one needs its own check.
    CheckFinalName(directory_.get(), name, overwrite_);
    // `length` must not exceed what was written, as ftruncate would extend the file with zeros.
    if (ftruncate(file_.get(), static_cast<off_t>(length)) != 0) throw MemberError("write error: " + Why(errno));
    name_ = name;
    Commit(std::nullopt);
}

void PlaceLink(const Fd& directory, const std::string& name, const std::string& target, bool overwrite,
               std::optional<std::time_t> modified) {
    const int dir = directory.get();
    CheckFinalName(dir, name, overwrite);
    std::string temporary;
    for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
        std::string candidate = TemporaryName();
        // symlinkat never replaces an entry, so a taken name gives EEXIST and another try.
        // `temporary` stays empty until one succeeds, which is what the loop tests.
        if (symlinkat(target.c_str(), dir, candidate.c_str()) == 0)
            temporary = std::move(candidate);
        else if (errno != EEXIST)
            throw MemberError("cannot create a symbolic link here: " + Why(errno));
    }
    if (temporary.empty()) throw MemberError("cannot find a free temporary name beside it");
    try {
        if (modified) {
            struct timespec times[2] = {{0, UTIME_NOW}, {*modified, 0}};
            // The flag sets the time of the link; without it the call would follow the link and
            // change its target.
            if (utimensat(dir, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
                throw MemberError("cannot set its modification time: " + Why(errno));
        }
        MoveIntoPlace(dir, temporary, name, overwrite);
    } catch (const MemberError&) {
        // No object owns the temporary link as PendingFile owns its file, so it is removed here
        // before the error goes on.
        unlinkat(dir, temporary.c_str(), 0);
        throw;
    }
}

}  // namespace lzh
