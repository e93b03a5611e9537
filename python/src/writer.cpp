/*
 * Builds an archive member by member on lzh's ArchiveFile and MemberWriter, and turns their
 * exceptions into Failure. The constructor checks the settings and, when appending, copies the old
 * members across first. Members then come whole through AddPath and AddBytes, or in pieces through
 * Begin, Feed and End. While streaming_ is set, no other member may start and Close refuses. Close
 * ends the archive and commits it.
 */
#include "writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gather.h"
#include "reader.h"

namespace lzhpy {

namespace {

// The constructor calls this before it touches any file, so an unknown name such as "lh4" fails
// early; Begin looks the stored name up again.
lzhf::EncodeMethod MethodNamed(const std::string& name) {
    if (name == "lh0") return lzhf::EncodeMethod::kLh0;
    if (name == "lh5") return lzhf::EncodeMethod::kLh5;
    if (name == "lh6") return lzhf::EncodeMethod::kLh6;
    if (name == "lh7") return lzhf::EncodeMethod::kLh7;
    throw Failure(FailureKind::Error, "the methods written are lh0, lh5, lh6 and lh7, not \"" + name + "\"");
}

// Runs `work`, a member's failures told as "what: why" and the archive's
// as they are.
template <typename Work>
void AsFailure(const std::string& what, Work work) {
    // Only lzh's two exception types are translated. A Failure thrown inside `work`, as AddPath
    // does when open fails, passes through with its kind and message unchanged.
    try {
        work();
    } catch (const lzh::MemberError& error) {
        throw Failure(FailureKind::Error, what + ": " + error.what());
    } catch (const lzh::WriteError& error) {
        throw Failure(FailureKind::Error, error.what());
    }
}

}  // namespace

Writer::Writer(const std::string& path, const std::string& mode, const WriterSettings& settings) : settings_(settings) {
    if (mode != "w" && mode != "x" && mode != "a")
        throw Failure(FailureKind::Error, "the modes are \"r\", \"w\", \"x\" and \"a\", not \"" + mode + "\"");
    if (settings.effort < 1 || settings.effort > 9) throw Failure(FailureKind::Error, "compresslevel runs from 1 to 9");
    if (settings.headerLevel > 2) throw Failure(FailureKind::Error, "header levels 0, 1 and 2 are written");
    lzh::WriteSettings write;
    write.method = MethodNamed(settings.method);
    write.effort = settings.effort;
    write.headerLevel = settings.headerLevel;
    try {
        names_ = std::make_unique<lzh::NameEncoder>(settings.encoding);
        struct stat st {};
        const bool exists = stat(path.c_str(), &st) == 0;
        if (mode == "x" && exists) throw Failure(FailureKind::FileExists, path + ": exists");
        std::optional<mode_t> permissions;
        // Appending to a name that does not exist leaves old_ empty, and the rest runs as for a
        // new archive.
        if (mode == "a" && exists) {
            old_ = lzh::ReadOldArchive(path, Filter());
            permissions = old_->mode;
        }
        archive_ = std::make_unique<lzh::ArchiveFile>(path, mode != "x", permissions);
        members_ = std::make_unique<lzh::MemberWriter>(*archive_, write);
        // The old members are the bytes before old_->end, and they go in ahead of any new one.
        // What follows them waits for Close.
        if (old_) archive_->CopyFrom(old_->file.get(), 0, old_->end);
    } catch (const lzh::ArchiveError& error) {
        throw Failure(FailureKind::BadArchive, path + ": " + error.what());
    } catch (const lzh::WriteError& error) {
        throw Failure(FailureKind::Error, error.what());
    } catch (const Failure&) {
        // Failure is itself a std::runtime_error, so without this clause the next one would turn
        // FileExists into a plain Error.
        throw;
    } catch (const std::runtime_error& error) {
        throw Failure(FailureKind::Error, error.what());
    }
}

// Does not call Close. Members are destroyed in reverse order of declaration, so members_, built
// on *archive_, goes before archive_.
Writer::~Writer() = default;

// Fills in what a file's stat would supply: this process's owner and group, the current time and
// default permissions. AddBytes and Begin then put the caller's time and mode over them.
lzh::EntryInfo Writer::Entry(const std::string& name, lzhf::EntryKind kind) {
    bool droppedRoot = false, droppedUp = false;
    lzh::Gathered g;
    g.storedName = lzh::StoredPath(name, &droppedRoot, &droppedUp);
    if (g.storedName.empty()) throw Failure(FailureKind::Error, "\"" + name + "\" leaves no name to store it under");
    g.st.st_mode = kind == lzhf::EntryKind::kDirectory ? S_IFDIR | 0755 : S_IFREG | 0644;
    g.st.st_uid = getuid();
    g.st.st_gid = getgid();
    g.st.st_mtime = time(nullptr);
    std::string why;
    std::optional<lzh::EntryInfo> entry = lzh::EntryFor(g, *names_, &why);
    if (!entry) throw Failure(FailureKind::Error, name + ": " + why);
    return *entry;
}

void Writer::AddPath(const std::string& path, const std::string& name) {
    if (closed_ || streaming_) throw Failure(FailureKind::Error, "the archive is closed, or a member is being written");
    lzh::Gathered g;
    bool droppedRoot = false, droppedUp = false;
    g.path = path;
    g.storedName = lzh::StoredPath(name, &droppedRoot, &droppedUp);
    if (g.storedName.empty()) throw Failure(FailureKind::Error, "\"" + name + "\" leaves no name to store it under");
    // lstat describes a link itself, where stat would describe its target.
    if (lstat(path.c_str(), &g.st) != 0) throw Failure(FailureKind::Error, path + ": " + std::strerror(errno));
    if (S_ISLNK(g.st.st_mode)) {
        std::string target(4096, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) throw Failure(FailureKind::Error, path + ": " + std::strerror(errno));
        target.resize(static_cast<size_t>(n));
        g.linkTarget = target;
    } else if (!S_ISREG(g.st.st_mode) && !S_ISDIR(g.st.st_mode)) {
        throw Failure(FailureKind::Error, path + ": not a file, directory or link");
    }
    std::string why;
    std::optional<lzh::EntryInfo> entry = lzh::EntryFor(g, *names_, &why);
    if (!entry) throw Failure(FailureKind::Error, path + ": " + why);
    AsFailure(path, [&] {
        if (!S_ISREG(g.st.st_mode)) {
            members_->Write(*entry, nullptr);
            return;
        }
        // O_NOFOLLOW makes the open fail if the path has become a link since lstat, so a link's
        // target is not packed under an entry made for a file.
        lzh::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
        if (fd.get() < 0) throw Failure(FailureKind::Error, path + ": " + std::strerror(errno));
        lzh::FileData data(fd.get());
        members_->Write(*entry, &data);
    });
}

void Writer::AddBytes(const std::string& name, const uint8_t* bytes, size_t count, const MemberFields& fields) {
    if (closed_ || streaming_) throw Failure(FailureKind::Error, "the archive is closed, or a member is being written");
    lzh::EntryInfo entry = Entry(name, lzhf::EntryKind::kFile);
    entry.size = count;
    entry.modified = fields.modified;
    // The caller's type bits give way to a regular file's: 040755 & 07777 is 0755, stored as
    // 0100755.
    entry.mode = S_IFREG | (fields.mode & 07777);
    lzh::MemoryData data(bytes, count);
    AsFailure(name, [&] { members_->Write(entry, &data); });
}

void Writer::Begin(const std::string& name, const MemberFields& fields) {
    if (closed_ || streaming_) throw Failure(FailureKind::Error, "the archive is closed, or a member is being written");
    lzh::EntryInfo entry = Entry(name, lzhf::EntryKind::kFile);
    entry.modified = fields.modified;
    entry.mode = S_IFREG | (fields.mode & 07777);
    AsFailure(name, [&] { members_->BeginStreamed(entry, MethodNamed(settings_.method)); });
    // Set only after BeginStreamed succeeds, so a failed Begin does not block later members or
    // Close.
    streaming_ = true;
}

void Writer::Feed(const uint8_t* bytes, size_t count) {
    if (!streaming_) throw Failure(FailureKind::Error, "no member is being written");
    AsFailure("", [&] { members_->FeedStreamed(bytes, count); });
}

void Writer::End() {
    if (!streaming_) throw Failure(FailureKind::Error, "no member is being written");
    // Cleared before the call, so the writer leaves the streaming state even when EndStreamed
    // throws.
    streaming_ = false;
    AsFailure("the member streamed in", [&] { members_->EndStreamed(); });
}

void Writer::Close() {
    if (closed_) return;
    if (streaming_) throw Failure(FailureKind::Error, "a member is still being written");
    AsFailure("", [&] {
        members_->End();
        // Carries over what followed the old archive's end, without the one byte at old_->end:
        // with end 90 and size 100, that is 9 bytes from offset 91. The test also keeps the
        // unsigned subtraction from wrapping when end equals size.
        if (old_ && old_->end < static_cast<uint64_t>(old_->size))
            archive_->CopyFrom(old_->file.get(), old_->end + 1, static_cast<uint64_t>(old_->size) - old_->end - 1);
        archive_->Commit();
    });
    closed_ = true;
}

}  // namespace lzhpy
