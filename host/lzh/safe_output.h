// Writing members under the target directory without letting a member name
// decide a path outside it.  Every directory is entered with openat and
// O_NOFOLLOW one component at a time from the target's descriptor, so a
// symbolic link on the way (planted earlier or already there) stops the
// member instead of being followed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lzh {

// A failure of one member; the message says what went wrong with it.
struct MemberError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a member path must not be written, or nothing when it may.  The
// components are those between separators; leading empty ones (a name
// that began with a separator) are allowed and mean nothing.
std::optional<std::string> RefusePath(const std::vector<std::string>& components);

// The components that name a place: empty ones and "." left out.
std::vector<std::string> PlaceComponents(const std::vector<std::string>& components);

// Why a symbolic link placed at `place` (its path components under the
// target) with the link text `target` could lead outside the target
// directory, or nothing when it cannot.  A ".." is allowed only before
// every named component, and no further up than the link's own directory:
// after a named component, which may itself be a link, it could lead
// anywhere.
std::optional<std::string> LinkLeadsOutside(const std::vector<std::string>& place, const std::string& target);

// The permission bits a stored UNIX mode gives a file or directory made
// under `umask`: never setuid, setgid or sticky.
mode_t RestoredPermissions(uint16_t storedMode, mode_t umask);

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int Release();

private:
    int fd_ = -1;
};

// True when `directory` holds an entry `name` (a link is not followed).
bool EntryExists(const Fd& directory, const std::string& name);

// What a member's final name holds already, as far as writing it goes.
enum class Existing { Nothing, Directory, Other };
// What `directory` holds as `name` (a link is not followed).
Existing ExistingEntry(const Fd& directory, const std::string& name);
// Refuses, as MemberError, to write a file or link over `existing`: over a
// directory never, over anything else only when `overwrite` is set.
void RefuseToReplace(Existing existing, bool overwrite);
// Why a member cannot be placed under `walked`, the components up to one
// that is no directory.
MemberError NotADirectory(const std::string& walked);

class TargetDirectory {
public:
    // Opens the directory, creating it (and its parents) when missing.
    // Throws std::runtime_error when it cannot.
    explicit TargetDirectory(const std::string& path);
    // Opens the directory only to look into it (a dry run): a missing one
    // holds nothing.  Throws std::runtime_error when it cannot be used.
    struct LookOnly {};
    TargetDirectory(const std::string& path, LookOnly);

    // Opens (creating as needed) the directories leading to the last
    // component and answers the descriptor of the innermost.  Throws
    // MemberError when one is a symbolic link or not a directory.
    Fd EnterParents(const std::vector<std::string>& components) const;
    // The same for every component: the descriptor of the last.
    Fd EnterDirectory(const std::vector<std::string>& components) const;
    // The same for the first `count` components, creating nothing: no
    // descriptor (-1) when one of them does not exist yet.
    Fd LookInto(const std::vector<std::string>& components, size_t count) const;

private:
    Fd Enter(const std::vector<std::string>& components, size_t count, bool create) const;

    Fd root_;
};

// A member being written: a hidden temporary file beside its final name,
// renamed into place by Commit and removed otherwise.
class PendingFile {
public:
    // Throws MemberError when the final name exists and `overwrite` is not
    // set, or when the temporary file cannot be made.
    PendingFile(Fd directory, std::string name, bool overwrite);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return file_.get(); }
    // Sets the permission bits and the modification time (each when
    // given), closes the file and renames it to its final name.  Throws
    // MemberError on failure.
    void Commit(std::optional<std::time_t> modified, std::optional<mode_t> permissions = std::nullopt);
    // Cuts the file to its first `length` bytes and commits it under `name`
    // instead, as it is made.  Throws MemberError on failure.
    void Keep(const std::string& name, uint64_t length);

private:
    Fd directory_;
    std::string name_;
    std::string temporary_;
    bool overwrite_;
    Fd file_;
    bool committed_ = false;
};

// Creates the symbolic link `name` -> `target` in `directory`, made under a
// temporary name and renamed into place, so that an existing entry of that
// name (a link included) is replaced, never followed, and only when
// `overwrite` is set.  Sets the link's own modification time when given.
// Throws MemberError on failure.
void PlaceLink(const Fd& directory, const std::string& name, const std::string& target, bool overwrite,
               std::optional<std::time_t> modified);

}  // namespace lzh
