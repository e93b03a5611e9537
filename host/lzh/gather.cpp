/*
 * Turns the paths given into an ordered list of things to store, and each of those into the fields
 * of an archive entry. Gather cleans each path's name with StoredPath and hands both to one Walk,
 * whose Take and TakeDirectory call each other down the tree. That Walk keeps the set of names
 * taken across all the paths, so overlapping paths are noticed. A path that fails is reported and
 * the walk goes on. EntryFor comes afterwards and works from the stat data and link target saved
 * by the walk.
 */
#include "gather.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "names.h"

namespace lzh {

namespace {

std::string Why(int error) { return std::strerror(error); }

std::string Joined(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

std::string LastPart(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

class Walk {
public:
    // Only references are kept, so the descriptor, settings and report must outlive the Walk.
    Walk(const Fd& base, const GatherSettings& settings, const GatherReport& report)
        : base_(base), settings_(settings), report_(report) {}

    // `given` is true for a path from the caller and false for one found in a directory; it only
    // decides whether a duplicate is worth a notice.
    void Take(const std::string& path, const std::string& stored, bool given);
    // A directory stands before what it holds, since Take adds it before walking it.
    std::vector<Gathered> taken;

private:
    bool Excluded(const std::string& stored) const;
    bool Skipped(const struct stat& st) const;
    void TakeDirectory(const std::string& path, const std::string& stored, const struct stat& st);

    const Fd& base_;
    const GatherSettings& settings_;
    const GatherReport& report_;
    std::set<std::string> names_;                // stored names taken so far
    std::set<std::pair<dev_t, ino_t>> entered_;  // directories on the way down, when links are followed
};

bool Walk::Excluded(const std::string& stored) const {
    for (const std::string& pattern : settings_.excludes)
        if (fnmatch(pattern.c_str(), stored.c_str(), 0) == 0 ||
            fnmatch(pattern.c_str(), LastPart(stored).c_str(), 0) == 0)
            return true;
    return false;
}

bool Walk::Skipped(const struct stat& st) const {
    return std::any_of(settings_.skip.begin(), settings_.skip.end(), [&st](const std::pair<dev_t, ino_t>& f) {
        return f.first == st.st_dev && f.second == st.st_ino;
    });
}

void Walk::Take(const std::string& path, const std::string& stored, bool given) {
    // Tested before the file is looked at, so an excluded directory is never walked and an
    // excluded path gives no error. An empty name, as "." or "/" leaves, is not tested.
    if (!stored.empty() && Excluded(stored)) return;
    Gathered g;
    g.path = path;
    g.storedName = stored;
    // When links are followed, the stat is that of the target, so a link is taken as what it
    // points to and a dangling one ends as an error here.
    const int flags = settings_.followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (fstatat(base_.get(), path.c_str(), &g.st, flags) != 0) {
        report_.error(ShowText(path) + ": " + Why(errno));
        return;
    }
    if (Skipped(g.st)) {
        report_.notice(ShowText(path) + ": the archive itself; passed over");
        return;
    }
    // Names are compared, not inodes: two hard links are both taken. A directory met again stops
    // here too, before its contents are walked a second time.
    if (!stored.empty() && !names_.insert(stored).second) {
        if (given) report_.notice(ShowText(path) + ": already taken in; stored once");
        return;
    }
    if (S_ISLNK(g.st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = readlinkat(base_.get(), path.c_str(), target.data(), target.size());
        if (n < 0) {
            report_.error(ShowText(path) + ": cannot read the link: " + Why(errno));
            return;
        }
        // readlinkat writes no terminating zero; its count alone tells where the target ends.
        target.resize(static_cast<size_t>(n));
        g.linkTarget = target;
        std::vector<std::string> place;
        // Splits the stored name, the link's own name included: "a/b" gives "a" (from 0 to 1),
        // then "b" (from 2 to 3), and from = 4 ends the loop.
        for (size_t from = 0; from <= stored.size();) {
            const size_t slash = std::min(stored.find('/', from), stored.size());
            place.push_back(stored.substr(from, slash - from));
            from = slash + 1;
        }
        if (LinkLeadsOutside(place, target))
            report_.notice(ShowText(path) + ": a symbolic link to \"" + ShowText(target) +
                           "\", stored as a link (extracting passes it over unless --unsafe-links)");
        taken.push_back(std::move(g));
        return;
    }
    if (S_ISDIR(g.st.st_mode)) {
        // Copied out first, because g may be moved into the list before TakeDirectory needs the
        // stat.
        const struct stat st = g.st;
        // A starting point such as "." has no name to store, so it gets no entry, but its contents
        // are still walked.
        if (!stored.empty()) taken.push_back(std::move(g));
        TakeDirectory(path, stored, st);
        return;
    }
    if (!S_ISREG(g.st.st_mode)) {
        report_.notice(ShowText(path) + ": not a file, directory or link; passed over");
        return;
    }
    if (stored.empty()) {
        report_.error(ShowText(path) + ": leaves no name to store it under");
        return;
    }
    taken.push_back(std::move(g));
}

void Walk::TakeDirectory(const std::string& path, const std::string& stored, const struct stat& st) {
    const std::pair<dev_t, ino_t> self{st.st_dev, st.st_ino};
    // Holds only the directories between the starting point and here, as each is erased on the way
    // out. A link to an ancestor is therefore refused, while two links side by side to one
    // directory are both walked. The refusal returns without erasing, since the entry belongs to
    // the ancestor.
    if (settings_.followLinks && !entered_.insert(self).second) {
        report_.notice(ShowText(path) + ": a link back to a directory it is in; not walked again");
        return;
    }
    const int fd = openat(base_.get(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        report_.error(ShowText(path) + ": cannot read the directory: " + Why(errno));
        if (fd >= 0) close(fd);
        entered_.erase(self);
        return;
    }
    // All names are read and the directory closed before going deeper, so the walk holds one
    // directory open at a time, however deep the tree.
    std::vector<std::string> names;
    for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting by bytes makes it repeatable, with "B" before "a".
    std::sort(names.begin(), names.end());
    std::string child;
    for (const std::string& name : names) {
        // The root already ends in a slash, so it is dropped here to get "/etc" and not "//etc".
        child = path == "/" ? std::string() : path;
        child += '/';
        child += name;
        Take(child, Joined(stored, name), false);
    }
    entered_.erase(self);
}

// Owner names by number, looked up once each.
std::string UserName(uid_t uid) {
    // One map per thread, so no lock is needed.
    static thread_local std::map<uid_t, std::string> known;
    auto found = known.find(uid);
    if (found != known.end()) return found->second;
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    std::string name;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        name = result->pw_name;
    // A number without a name is kept as an empty string, so it is not looked up again either.
    return known[uid] = name;
}

std::string GroupName(gid_t gid) {
    static thread_local std::map<gid_t, std::string> known;
    auto found = known.find(gid);
    if (found != known.end()) return found->second;
    struct group entry {};
    struct group* result = nullptr;
    std::vector<char> buffer(16384);
    std::string name;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        name = result->gr_name;
    return known[gid] = name;
}

}  // namespace

// The flags are only ever set, so the caller clears them once and can collect over many paths.
// ".." is left out, not resolved: "/a/./../b/" gives "a/b" and sets both flags.
std::string StoredPath(const std::string& path, bool* droppedRoot, bool* droppedUp) {
    if (!path.empty() && path.front() == '/') *droppedRoot = true;
    std::string stored;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(from, slash - from);
        if (part == "..") *droppedUp = true;
        if (!part.empty() && part != "." && part != "..") stored = Joined(stored, part);
        from = slash + 1;
    }
    return stored;
}

std::vector<Gathered> Gather(const Fd& base, const std::vector<std::string>& paths, const GatherSettings& settings,
                             const GatherReport& report) {
    Walk walk(base, settings, report);
    bool droppedRoot = false, droppedUp = false;
    for (const std::string& path : paths) {
        const std::string stored = StoredPath(path, &droppedRoot, &droppedUp);
        // A trailing slash would make the system follow a symbolic link even when links are to be
        // stored as links. "/" itself is kept.
        std::string opened = path;
        while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
        walk.Take(opened, stored, true);
    }
    // Said once for the whole run, however many paths were changed.
    if (droppedRoot) report.notice("removing leading '/' from member names");
    if (droppedUp) report.notice("removing \"..\" from member names");
    // A member of a local object would be copied without the move.
    return std::move(walk.taken);
}

std::optional<EntryInfo> EntryFor(const Gathered& g, NameEncoder& names, std::string* why) {
    // LZH readers take a backslash for a directory separator, and a bar in
    // a directory's name for the one of a link.
    if (g.storedName.find('\\') != std::string::npos) {
        *why = "its name holds a '\\', which readers take for a directory separator";
        // Nothing is replaced or escaped: the entry is refused and the caller gets the reason.
        return std::nullopt;
    }
    EntryInfo e;
    if (S_ISDIR(g.st.st_mode)) {
        e.kind = lzhf::EntryKind::kDirectory;
        if (g.storedName.find('|') != std::string::npos) {
            *why = "a directory whose name holds a '|' reads as a symbolic link";
            return std::nullopt;
        }
    } else if (S_ISLNK(g.st.st_mode)) {
        e.kind = lzhf::EntryKind::kSymlink;
    }
    const std::optional<std::string> stored = names.Encode(g.storedName, why);
    if (!stored) return std::nullopt;
    e.storedName = *stored;
    e.codePage = names.CodePageOf(g.storedName);
    if (e.kind == lzhf::EntryKind::kSymlink) {
        const std::optional<std::string> target = names.Encode(g.linkTarget, why);
        if (!target) return std::nullopt;
        e.linkTarget = *target;
        e.codePage = names.CodePageOf(g.storedName + '/' + g.linkTarget);  // one code page for both
    }
    // Only regular files have data counted here; a link's st_size is the length of its target,
    // which travels in linkTarget instead.
    e.size = S_ISREG(g.st.st_mode) ? static_cast<uint64_t>(g.st.st_size) : 0;
    e.modified = g.st.st_mtime;
    // The whole mode, file type bits as well as permissions.
    e.mode = static_cast<uint32_t>(g.st.st_mode);
    e.uid = g.st.st_uid;
    e.gid = g.st.st_gid;
    e.userName = UserName(g.st.st_uid);
    e.groupName = GroupName(g.st.st_gid);
    return e;
}

}  // namespace lzh
