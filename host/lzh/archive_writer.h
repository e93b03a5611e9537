// Writing an archive: members packed by the encoder (stored as they are
// where packing does not pay), or copied byte for byte from another
// archive, into a temporary file beside the archive's name that Commit
// makes durable and renames into place.  Until then the name keeps what it
// had: an interrupted or failed write leaves no archive and no temporary
// file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode/header_writer.h"
#include "safe_output.h"

namespace lzh {

// How members are written.
struct WriteSettings {
    lzhf::EncodeMethod method = lzhf::EncodeMethod::kLh5;
    int effort = lzhf::kDefaultLevel;
    uint8_t headerLevel = 2;
};

// A failure of the archive as a whole (its file cannot be written); the
// message says why.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One entry as its header states it, names already in the archive's
// encoding.
struct EntryInfo {
    lzhf::EntryKind kind = lzhf::EntryKind::kFile;
    std::string storedName;  // '/' between parts, none at either end
    std::string linkTarget;  // kSymlink
    uint32_t codePage = 0;   // of the names; 0 states none
    uint64_t size = 0;       // a file's, as expected before it is read
    int64_t modified = 0;    // seconds since 1970, UTC
    uint32_t mode = 0;       // st_mode; 0 states none
    uint32_t uid = 0, gid = 0;
    std::string userName, groupName;
};

// A member's data, read in pieces.
class MemberData {
public:
    virtual ~MemberData() = default;
    // Fills up to `count` bytes of `buffer` and answers how many: 0 at the
    // end.  Throws MemberError when the data cannot be read.
    virtual size_t Read(uint8_t* buffer, size_t count) = 0;
    // Goes back to the first byte; false when the data cannot be read again.
    virtual bool Restart() = 0;
};

// The data of an open file, read from its first byte.
class FileData : public MemberData {
public:
    explicit FileData(int fd) : fd_(fd) {}
    size_t Read(uint8_t* buffer, size_t count) override;
    bool Restart() override;

private:
    int fd_;
};

// Bytes in memory, which must outlive the reading.
class MemoryData : public MemberData {
public:
    MemoryData(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    size_t Read(uint8_t* buffer, size_t count) override;
    bool Restart() override {
        at_ = 0;
        return true;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

// Where packed bytes go.  Both throw WriteError when the bytes cannot be kept.
class PackedOutput {
public:
    virtual ~PackedOutput() = default;
    virtual void Write(const uint8_t* bytes, size_t count) = 0;
    // Forgets every byte written since the member began.
    virtual void Rewind() = 0;
};

// What a member's data came to.
struct PackedMember {
    lzhf::EncodeMethod method = lzhf::EncodeMethod::kLh0;
    uint64_t packedSize = 0;
    uint64_t originalSize = 0;
    uint16_t crc = 0;
};

// Packs members' data, one after another, with one encoder.
class MemberPacker {
public:
    // Throws WriteError when the encoder's memory cannot be had.
    explicit MemberPacker(const WriteSettings& settings);
    ~MemberPacker();
    MemberPacker(const MemberPacker&) = delete;
    MemberPacker& operator=(const MemberPacker&) = delete;

    // Bytes fed one piece at a time, for data that cannot be read twice.
    void Begin(PackedOutput& out, lzhf::EncodeMethod method);
    void Feed(const uint8_t* bytes, size_t count);
    PackedMember End();

    // All of `data`; stored as it is (-lh0-) when packing does not make it
    // smaller and the data can be read again.  `progress` hears the bytes
    // read so far and answers true to cancel, which throws MemberError.
    PackedMember Pack(MemberData& data, PackedOutput& out, const std::function<bool(uint64_t)>& progress = {});

private:
    struct Encoders;
    WriteSettings settings_;
    std::unique_ptr<Encoders> encoders_;
    lzhf::Encoder* active_ = nullptr;
    lzhf::EncodeMethod method_ = lzhf::EncodeMethod::kLh0;
};

// The archive being written, through a buffer.
class ArchiveFile {
public:
    // A temporary file beside `path`.  Commit replaces an existing file of
    // that name only when `replace` is set.  The archive gets `mode`, else
    // what a new file gets under the umask.  Throws WriteError.
    ArchiveFile(const std::string& path, bool replace, std::optional<mode_t> mode = std::nullopt);
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    void Write(const uint8_t* bytes, size_t count);
    uint64_t position() const { return position_; }
    // Rewrites bytes already written.
    void WriteAt(uint64_t offset, const uint8_t* bytes, size_t count);
    // Drops everything from `offset` on.
    void Truncate(uint64_t offset);
    // Appends `count` bytes of the open file `fd` from `offset`.
    void CopyFrom(int fd, uint64_t offset, uint64_t count);
    // Writes out, syncs, and renames the file into place.
    void Commit();

    const std::string& path() const { return path_; }
    // The temporary file's device and inode, which a walk of the inputs must not take in.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    void Flush();
    void Written(const uint8_t* bytes, size_t count);

    std::string path_;
    std::unique_ptr<PendingFile> file_;
    std::optional<mode_t> mode_;
    std::vector<uint8_t> buffer_;
    uint64_t flushed_ = 0;   // bytes in the file
    uint64_t position_ = 0;  // bytes written, the buffer's included
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Packed data held until it can be written in its place: in memory, and
// past kSpoolInMemory bytes in an unnamed file in the archive's directory.
class Spool : public PackedOutput {
public:
    static constexpr size_t kSpoolInMemory = size_t{8} << 20;

    explicit Spool(const std::string& directory) : directory_(directory) {}
    void Write(const uint8_t* bytes, size_t count) override;
    void Rewind() override;
    void CopyTo(ArchiveFile& archive);

private:
    std::string directory_;
    std::vector<uint8_t> memory_;
    Fd file_;
    uint64_t inFile_ = 0;
};

// The header of a member: its entry and what its data came to, at `level`.
// A level below 2 that cannot state the sizes gives way to level 2, and
// `wide` asks for 64-bit sizes.  Throws MemberError when no header can
// state the entry.
std::vector<uint8_t> MemberHeader(const EntryInfo& entry, const PackedMember& packed, uint8_t level, bool wide);

// Members into an archive: each header with its data, then the end mark.
class MemberWriter {
public:
    MemberWriter(ArchiveFile& archive, const WriteSettings& settings);
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    // Writes the entry, packing `data` for a file.  A member that fails
    // (its data cannot be read, its name no header can hold) throws
    // MemberError, and the archive is as it was before it.
    PackedMember Write(const EntryInfo& entry, MemberData* data, const std::function<bool(uint64_t)>& progress = {});
    // Writes an entry whose data a worker packed into `spool`.
    void WritePacked(const EntryInfo& entry, const PackedMember& packed, Spool& spool);
    // The header level an entry gets: the settings', or 2 for sizes past
    // what levels 0 and 1 state.
    uint8_t LevelFor(const EntryInfo& entry) const;
    // A member streamed in: the header now, its data fed, the header made
    // right at the end.
    void BeginStreamed(const EntryInfo& entry, lzhf::EncodeMethod method);
    void FeedStreamed(const uint8_t* bytes, size_t count);
    PackedMember EndStreamed();
    // The end of the archive.
    void End();

    MemberPacker& packer() { return packer_; }

private:
    class Direct;

    ArchiveFile& archive_;
    WriteSettings settings_;
    MemberPacker packer_;
    // The member being streamed in.
    std::unique_ptr<Direct> streamed_;
    EntryInfo streamedEntry_;
    uint64_t streamedAt_ = 0;
    size_t streamedHeaderBytes_ = 0;
    bool streamedWide_ = false;
};

}  // namespace lzh
