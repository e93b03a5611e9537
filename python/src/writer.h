// The writing side of the Python extension: an archive being written,
// member by member, to a temporary file beside its name that Close renames
// into place (and that goes away unwritten when the writer is dropped).
// Nothing here knows about Python; the bindings release the interpreter's
// lock around every call that packs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive_writer.h"
#include "name_encoding.h"
#include "old_archive.h"

namespace lzhpy {

struct WriterSettings {
    std::string method = "lh5";  // lh0, lh5, lh6, lh7
    int effort = lzhf::kDefaultLevel;
    uint8_t headerLevel = 2;
    std::string encoding = "utf-8";
};

// A member's own fields where no file gives them.
struct MemberFields {
    int64_t modified = 0;
    uint32_t mode = 0100644;
};

class Writer {
public:
    // mode "w": a new archive, replacing one of that name at Close; "x": a
    // new archive, refused when the name exists; "a": members added after
    // those of the archive there (a new one when there is none).  Throws
    // Failure.
    Writer(const std::string& path, const std::string& mode, const WriterSettings& settings);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The file, directory or link at `path` (a link is stored as a link), as
    // `name`.  Throws Failure.
    void AddPath(const std::string& path, const std::string& name);
    // `bytes` as the file `name`.
    void AddBytes(const std::string& name, const uint8_t* bytes, size_t count, const MemberFields& fields);
    // A file streamed in: Begin, Feed as the bytes come, End.
    void Begin(const std::string& name, const MemberFields& fields);
    void Feed(const uint8_t* bytes, size_t count);
    void End();
    // Writes the end of the archive and moves it into place.
    void Close();
    bool streaming() const { return streaming_; }

private:
    // The stored name of `name` ('/' between parts), encoded; throws Failure.
    lzh::EntryInfo Entry(const std::string& name, lzhf::EntryKind kind);

    WriterSettings settings_;
    std::unique_ptr<lzh::NameEncoder> names_;
    std::optional<lzh::OldArchive> old_;
    std::unique_ptr<lzh::ArchiveFile> archive_;
    std::unique_ptr<lzh::MemberWriter> members_;
    bool streaming_ = false;
    bool closed_ = false;
};

}  // namespace lzhpy
