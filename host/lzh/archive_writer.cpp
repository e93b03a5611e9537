/*
 * Writes an archive member by member into a pending file that takes its final name only when
 * ArchiveFile commits it. MemberWriter puts a provisional header down, lets MemberPacker read and
 * encode the data into the archive behind it, then writes the real header over the first at the
 * same length. ArchiveFile keeps the unwritten tail of the archive in memory, so a header can be
 * patched or a member cut off again wherever its bytes are by then. Members can also be fed in
 * pieces, or packed into a Spool beforehand and copied in. The calls run member after member, then
 * MemberWriter::End, then ArchiveFile::Commit.
 */
#include "archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "format/dos_time.h"
#include "format/layout.h"
#include "names.h"

namespace lzh {

namespace {

constexpr size_t kReadPiece = size_t{256} << 10;
constexpr size_t kWriteBuffer = size_t{1} << 20;
// The largest size a 32-bit header field can state.
constexpr uint64_t kNarrowLimit = 0xFFFFFFFFu;

std::string Why(int error) { return std::strerror(error); }

// Splits a path into the directory that holds it and its own name.
std::pair<std::string, std::string> SplitDirectory(const std::string& path) {
    // "a/b" gives "a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void WriteAll(int fd, const uint8_t* bytes, size_t count, const char* what) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so it is reported as a full disk; going round
        // again could loop for ever.
        if (n <= 0) throw WriteError(std::string(what) + ": " + Why(n < 0 ? errno : ENOSPC));
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// Leaves the descriptor's own file position alone, so writes that append afterwards still go on at
// the end.
void PwriteAll(int fd, uint64_t offset, const uint8_t* bytes, size_t count, const char* what) {
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw WriteError(std::string(what) + ": " + Why(n < 0 ? errno : ENOSPC));
        bytes += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

// Reads exactly `count` bytes at `offset`; false at an early end of the file.
bool PreadAll(int fd, uint64_t offset, uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = pread(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A read error answers false just as an early end does.
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The local DOS date and time of a UNIX time, for headers of levels 0 and 1.
uint32_t LocalDosDateTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return 0;
    // struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0 and
    // is passed on as 2024 and 1.
    return lzhf::format::JoinDosDateTime({static_cast<uint32_t>(local.tm_year + 1900),
                                          static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday),
                                          static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                                          static_cast<uint32_t>(local.tm_sec)});
}

// A time as a header's 32 bits hold it.
uint64_t ClampTime(int64_t seconds) {
    // Times before 1970 become 0 and times past the 32-bit range its maximum, where a plain cast
    // would wrap round to an unrelated date.
    return seconds < 0 ? 0 : seconds > int64_t{0xFFFFFFFF} ? 0xFFFFFFFFu : static_cast<uint64_t>(seconds);
}

const char* HeaderProblem(lzhf::HeaderError error) {
    switch (error) {
        case lzhf::HeaderError::kBadPath: return "its name cannot be stored";
        case lzhf::HeaderError::kPathTooLong: return "its name is too long for the header level";
        case lzhf::HeaderError::kNeedsLevel2: return "its size needs header level 2";
        case lzhf::HeaderError::kNoRoom:
        case lzhf::HeaderError::kNone: break;
    }
    return "no header can state it";
}

// Asked before the data is read, since the choice fixes the header's length. The margin is a 32nd
// of the limit: the answer turns true above 4,160,749,568 bytes, about 128 MiB short of 4 GiB.
bool PlannedWide(uint64_t size) {
    // Data that does not pack grows a little; past this it might not fit 32 bits.
    return size > kNarrowLimit - kNarrowLimit / 32;
}

}  // namespace

size_t FileData::Read(uint8_t* buffer, size_t count) {
    for (;;) {
        const ssize_t n = read(fd_, buffer, count);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw MemberError("read error: " + Why(errno));
    }
}

// False where the descriptor cannot seek, such as a pipe; Pack then keeps what it has packed
// already.
bool FileData::Restart() { return lseek(fd_, 0, SEEK_SET) == 0; }

// Answers 0 once all the bytes are handed out, which is how Pack recognises the end.
size_t MemoryData::Read(uint8_t* buffer, size_t count) {
    const size_t n = std::min(count, size_ - at_);
    std::memcpy(buffer, bytes_ + at_, n);
    at_ += n;
    return n;
}

// One encoder per method, made when first needed and reset between members.
struct MemberPacker::Encoders {
    std::unique_ptr<lzhf::Encoder> byMethod[4];
    PackedOutput* out = nullptr;
    bool failed = false;
    std::string failure;
};

MemberPacker::MemberPacker(const WriteSettings& settings)
    : settings_(settings), encoders_(std::make_unique<Encoders>()) {}

MemberPacker::~MemberPacker() = default;

// Directs the encoder for `method` at `out`, which must live until End. A reused encoder needs no
// new callback, because the callback looks up the current output each time it is called.
void MemberPacker::Begin(PackedOutput& out, lzhf::EncodeMethod method) {
    Encoders& e = *encoders_;
    e.out = &out;
    e.failed = false;
    std::unique_ptr<lzhf::Encoder>& encoder = e.byMethod[static_cast<int>(method)];
    if (!encoder) {
        auto output = [](void* user, const uint8_t* bytes, size_t count) {
            auto* self = static_cast<Encoders*>(user);
            try {
                self->out->Write(bytes, count);
                return true;
            } catch (const WriteError& error) {
                self->failed = true;
                self->failure = error.what();
                return false;
            }
        };
        encoder = lzhf::Encoder::Create(method, settings_.effort, output, &e);
        if (!encoder) throw WriteError("not enough memory for the encoder");
    } else {
        encoder->Reset();
    }
    active_ = encoder.get();
    method_ = method;
}

void MemberPacker::Feed(const uint8_t* bytes, size_t count) {
    if (!active_->Write(bytes, count)) throw WriteError(encoders_->failure);
}

PackedMember MemberPacker::End() {
    // Finishing can still send bytes to the output, so the counts and the CRC are read only after
    // it.
    if (!active_->Finish()) throw WriteError(encoders_->failure);
    return {method_, active_->bytesOut(), active_->bytesIn(), active_->crc()};
}

// Packs with the chosen method and falls back to storing the data when that saved nothing.
// `progress` gets the bytes read so far before each read and cancels by answering true; in a
// second pass it starts from 0 again.
PackedMember MemberPacker::Pack(MemberData& data, PackedOutput& out, const std::function<bool(uint64_t)>& progress) {
    std::vector<uint8_t> buffer(kReadPiece);
    auto feedAll = [&]() {
        for (uint64_t read = 0;;) {
            if (progress && progress(read)) throw MemberError("cancelled");
            const size_t n = data.Read(buffer.data(), buffer.size());
            if (n == 0) return;
            Feed(buffer.data(), n);
            read += n;
        }
    };
    Begin(out, settings_.method);
    feedAll();
    PackedMember packed = End();
    // Restart comes last because it moves the data back, which is wanted only for a second pass.
    // 100 bytes packed to 100 or 104 are read again and stored; packed to 99 they stay as they
    // are. Empty data also ends up stored, as no packed size is below 0.
    if (packed.method == lzhf::EncodeMethod::kLh0 || packed.packedSize < packed.originalSize || !data.Restart())
        return packed;
    out.Rewind();
    Begin(out, lzhf::EncodeMethod::kLh0);
    // The sizes and CRC answered come from this pass alone, so they match the bytes stored even if
    // the file changed between the two.
    feedAll();
    return End();
}

ArchiveFile::ArchiveFile(const std::string& path, bool replace, std::optional<mode_t> mode) : path_(path), mode_(mode) {
    const auto [directory, name] = SplitDirectory(path);
    Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw WriteError("cannot open the directory \"" + ShowText(directory) + "\": " + Why(errno));
    try {
        file_ = std::make_unique<PendingFile>(std::move(dir), name, replace);
    } catch (const MemberError& error) {
        throw WriteError(error.what());
    }
    struct stat st {};
    if (fstat(file_->fd(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    buffer_.reserve(kWriteBuffer);
}

ArchiveFile::~ArchiveFile() = default;

// The bytes written go to disk from here on, while the rest is packed, so
// that the sync before the rename has little left to wait for.
void ArchiveFile::Written(const uint8_t* bytes, size_t count) {
    WriteAll(file_->fd(), bytes, count, "write error");
    sync_file_range(file_->fd(), static_cast<off_t>(flushed_), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
    flushed_ += count;
}

void ArchiveFile::Flush() {
    if (buffer_.empty()) return;
    Written(buffer_.data(), buffer_.size());
    buffer_.clear();
}

// The buffer holds the bytes from flushed_ up to position_, and the other methods rely on that. A
// piece that does not fit flushes the buffer first, so a large piece written directly still lands
// behind the earlier bytes.
void ArchiveFile::Write(const uint8_t* bytes, size_t count) {
    if (buffer_.size() + count > kWriteBuffer) Flush();
    if (count >= kWriteBuffer) {
        Written(bytes, count);
    } else {
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    }
    position_ += count;
}

// Overwrites bytes already written; the range must end at or before position_, and position_ does
// not move.
void ArchiveFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) {
    if (offset >= flushed_) {
        std::memcpy(buffer_.data() + (offset - flushed_), bytes, count);
        return;
    }
    // The range may start in the file and end in the buffer. With the buffer flushed it lies
    // wholly in the file, and no stale buffered copy can later be written over it.
    Flush();
    PwriteAll(file_->fd(), offset, bytes, count, "write error");
}

// Drops everything from `offset` on, which must not lie past position_. Writing goes on from
// there.
void ArchiveFile::Truncate(uint64_t offset) {
    if (offset >= flushed_) {
        buffer_.resize(offset - flushed_);
    } else {
        buffer_.clear();
        if (ftruncate(file_->fd(), static_cast<off_t>(offset)) != 0 ||
            lseek(file_->fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
            throw WriteError("cannot cut the archive back: " + Why(errno));
        flushed_ = offset;
    }
    position_ = offset;
}

// Reads by offset, so the source descriptor's position neither matters nor changes.
void ArchiveFile::CopyFrom(int fd, uint64_t offset, uint64_t count) {
    std::vector<uint8_t> piece(kReadPiece);
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, piece.size()));
        if (!PreadAll(fd, offset, piece.data(), n)) throw WriteError("the archive read short");
        Write(piece.data(), n);
        offset += n;
        count -= n;
    }
}

void ArchiveFile::Commit() {
    Flush();
    // The contents must be on disk before the file takes its final name; otherwise a crash could
    // leave that name on an incomplete archive.
    if (fsync(file_->fd()) != 0) throw WriteError("cannot write the archive to disk: " + Why(errno));
    try {
        file_->Commit(std::nullopt, mode_);
    } catch (const MemberError& error) {
        throw WriteError(error.what());
    }
    // The rename itself, made durable.
    const auto directory = SplitDirectory(path_).first;
    Fd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
}

// Keeps the first bytes in memory and, from the first piece that does not fit, puts all later ones
// in a file. Once the file exists even a small piece goes there, so that memory followed by file
// is the order of writing.
void Spool::Write(const uint8_t* bytes, size_t count) {
    if (file_.get() < 0 && memory_.size() + count <= kSpoolInMemory) {
        memory_.insert(memory_.end(), bytes, bytes + count);
        return;
    }
    if (file_.get() < 0) {
        file_ = Fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        // With the disk or the quota full, a named file would fare no better, so the second
        // attempt is left out.
        if (file_.get() < 0 && errno != ENOSPC && errno != EDQUOT) {
            // A file system without unnamed files: one named, and unlinked at once.
            std::string name = (directory_ == "/" ? "" : directory_) + "/.lzh-spool-XXXXXX";
            file_ = Fd(mkostemp(name.data(), O_CLOEXEC));
            // The open descriptor keeps the unlinked file alive, and its space is freed when that
            // closes.
            if (file_.get() >= 0) unlink(name.c_str());
        }
        if (file_.get() < 0) throw WriteError("cannot make a spool file: " + Why(errno));
    }
    WriteAll(file_.get(), bytes, count, "write error on a spool file");
    inFile_ += count;
}

// A spool file already made stays open, so what is written after this goes to it and memory stays
// empty.
void Spool::Rewind() {
    memory_.clear();
    if (file_.get() >= 0) {
        if (ftruncate(file_.get(), 0) != 0 || lseek(file_.get(), 0, SEEK_SET) < 0)
            throw WriteError("cannot empty a spool file: " + Why(errno));
        inFile_ = 0;
    }
}

void Spool::CopyTo(ArchiveFile& archive) {
    archive.Write(memory_.data(), memory_.size());
    if (file_.get() >= 0) archive.CopyFrom(file_.get(), 0, inFile_);
}

// Builds the header for either a provisional or a final set of sizes. Throws MemberError when the
// level cannot state the entry.
std::vector<uint8_t> MemberHeader(const EntryInfo& entry, const PackedMember& packed, uint8_t level, bool wide) {
    lzhf::HeaderEntry h;
    const bool file = entry.kind == lzhf::EntryKind::kFile;
    // Directories and links carry no data, so both take the directory method whatever `packed`
    // says.
    h.method = file ? lzhf::EncodeMethodId(packed.method) : lzhf::kDirectoryMethod;
    h.kind = entry.kind;
    h.path = entry.storedName;
    h.linkTarget = entry.linkTarget;
    h.packedSize = packed.packedSize;
    h.originalSize = packed.originalSize;
    h.dataCrc = packed.crc;
    h.unixTime = static_cast<uint32_t>(ClampTime(entry.modified));
    h.dosDateTime = LocalDosDateTime(entry.modified);
    h.unixMode = static_cast<uint16_t>(entry.mode & 0xFFFF);
    // Ids that do not fit 16 bits are capped instead of cut: 100000 becomes 65535, not 34464.
    h.uid = static_cast<uint16_t>(std::min<uint32_t>(entry.uid, 0xFFFF));
    h.gid = static_cast<uint16_t>(std::min<uint32_t>(entry.gid, 0xFFFF));
    h.userName = entry.userName;
    h.groupName = entry.groupName;
    h.codePage = entry.codePage;
    h.wideSizes = wide;
    std::vector<uint8_t> header(lzhf::kLargestHeader);
    lzhf::HeaderError error = lzhf::HeaderError::kNone;
    const uint32_t length = lzhf::WriteMemberHeader(h, level, header.data(), uint32_t(header.size()), &error);
    if (length == 0) throw MemberError(HeaderProblem(error));
    header.resize(length);
    return header;
}

// Packed bytes straight into the archive, after the member's header.
class MemberWriter::Direct : public PackedOutput {
public:
    Direct(ArchiveFile& archive, uint64_t dataAt) : archive_(archive), dataAt_(dataAt) {}
    void Write(const uint8_t* bytes, size_t count) override { archive_.Write(bytes, count); }
    // Cuts back to the first data byte, so the provisional header stays in place for the second
    // pass.
    void Rewind() override { archive_.Truncate(dataAt_); }

private:
    ArchiveFile& archive_;
    uint64_t dataAt_;
};

MemberWriter::MemberWriter(ArchiveFile& archive, const WriteSettings& settings)
    : archive_(archive), settings_(settings), packer_(settings) {}

MemberWriter::~MemberWriter() = default;

uint8_t MemberWriter::LevelFor(const EntryInfo& entry) const {
    // An entry of 4,200,000,000 bytes set for level 1 gets level 2 here, while one of
    // 4,100,000,000 keeps level 1.
    return settings_.headerLevel < 2 && PlannedWide(entry.size) ? 2 : settings_.headerLevel;
}

// Leaves the archive as it was before the call when the member fails with a MemberError, so that
// the next member can follow.
PackedMember MemberWriter::Write(const EntryInfo& entry, MemberData* data,
                                 const std::function<bool(uint64_t)>& progress) {
    const uint8_t level = LevelFor(entry);
    const bool wide = level == 2 && PlannedWide(entry.size);
    const uint64_t start = archive_.position();
    PackedMember packed;
    packed.method = settings_.method;
    // Its sizes and CRC are placeholders, there to reserve the room. It is built before anything
    // is written, so a name that cannot be stored needs no cutting back.
    std::vector<uint8_t> header = MemberHeader(entry, packed, level, wide);
    archive_.Write(header.data(), header.size());
    if (entry.kind != lzhf::EntryKind::kFile || data == nullptr) return packed;
    Direct out(archive_, start + header.size());
    try {
        packed = packer_.Pack(*data, out, progress);
        // `entry.size` is only what was expected; a file that grew meanwhile can pass what the
        // narrow header can state.
        if (!wide && (packed.packedSize > kNarrowLimit || packed.originalSize > kNarrowLimit))
            throw MemberError("it grew past 4 GiB while it was read");
        std::vector<uint8_t> final = MemberHeader(entry, packed, level, wide);
        // The data already starts right behind the first header, so a final one of another length
        // would overwrite data or leave a gap.
        if (final.size() != header.size()) throw MemberError("its header changed length");
        archive_.WriteAt(start, final.data(), final.size());
    } catch (const MemberError&) {
        archive_.Truncate(start);
        throw;
    }
    return packed;
}

// The sizes are known already, so the header is written once and needs no patching. It is built
// before the archive is touched.
void MemberWriter::WritePacked(const EntryInfo& entry, const PackedMember& packed, Spool& spool) {
    const uint8_t level = LevelFor(entry);
    const std::vector<uint8_t> header = MemberHeader(entry, packed, level, false);
    archive_.Write(header.data(), header.size());
    spool.CopyTo(archive_);
}

// Starts a member whose data arrives through FeedStreamed, to be closed by EndStreamed before
// anything else is written to the archive.
void MemberWriter::BeginStreamed(const EntryInfo& entry, lzhf::EncodeMethod method) {
    streamedEntry_ = entry;
    streamedAt_ = archive_.position();
    // The final size is unknown here, so level 2 reserves wide size fields for every streamed
    // member. Other levels have none, and EndStreamed refuses a member that outgrows them.
    streamedWide_ = settings_.headerLevel == 2;
    PackedMember packed;
    packed.method = method;
    const std::vector<uint8_t> header = MemberHeader(entry, packed, settings_.headerLevel, streamedWide_);
    archive_.Write(header.data(), header.size());
    streamedHeaderBytes_ = header.size();
    // Held as a member because the packer keeps pointing at it between the calls.
    streamed_ = std::make_unique<Direct>(archive_, streamedAt_ + header.size());
    packer_.Begin(*streamed_, method);
}

void MemberWriter::FeedStreamed(const uint8_t* bytes, size_t count) { packer_.Feed(bytes, count); }

// Answers what was packed once the real header is in place. The data cannot be read again, so a
// member that grew in packing stays in its method.
PackedMember MemberWriter::EndStreamed() {
    const PackedMember packed = packer_.End();
    // Only after the packer's End, which may still write through it.
    streamed_.reset();
    std::vector<uint8_t> header;
    try {
        header = MemberHeader(streamedEntry_, packed, settings_.headerLevel, streamedWide_);
    } catch (const MemberError&) {
        archive_.Truncate(streamedAt_);
        throw;
    }
    if (header.size() != streamedHeaderBytes_) {
        archive_.Truncate(streamedAt_);
        throw MemberError("its size needs header level 2");
    }
    archive_.WriteAt(streamedAt_, header.data(), header.size());
    return packed;
}

// Ends the list of members, so it comes after the last one and before the archive is committed.
void MemberWriter::End() {
    const uint8_t end = lzhf::format::kEndMark;
    archive_.Write(&end, 1);
}

}  // namespace lzh
