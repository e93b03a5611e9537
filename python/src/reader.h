// The archive side of the Python extension: an archive file held open, its
// members as lzh sees them, and the ways to get a member out.  Nothing here
// knows about Python; the bindings in module.cpp release the interpreter's
// lock around every call that reads or decodes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive.h"
#include "archive_view.h"
#include "library.h"
#include "sinks.h"

namespace lzhpy {

// What went wrong, as the Python exceptions tell it apart.
enum class FailureKind { Error, BadArchive, DamagedMember, UnsupportedMethod, UnsafePath, FileExists, DamagedHeader };

struct Failure : std::runtime_error {
    Failure(FailureKind k, const std::string& message) : std::runtime_error(message), kind(k) {}
    FailureKind kind;
};

// Loads the filter from the first candidate that loads; throws Failure when
// none does.  Later calls keep the library already loaded.
void LoadFilter(const std::vector<std::string>& candidates);
const lzhhost::Library& Filter();

// The bytes of one archive, held by an open descriptor so that every
// filter instance made for it reads the same file.
class Source {
public:
    // Throws Failure (BadArchive) when the path is not a regular file.
    static std::shared_ptr<Source> FromPath(const std::string& path);
    // An anonymous in-memory file, filled with Append.
    static std::shared_ptr<Source> InMemory();
    // An anonymous in-memory file holding `count` bytes.
    static std::shared_ptr<Source> FromBytes(const uint8_t* bytes, size_t count);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    void Append(const uint8_t* bytes, size_t count);

    // A path that opens this very file.
    std::string OpenPath() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }
    int fd() const { return fd_.get(); }

private:
    Source(lzh::Fd fd, bool inMemory) : fd_(std::move(fd)), inMemory_(inMemory) {}
    lzh::Fd fd_;
    bool inMemory_;
    uint64_t size_ = 0;  // of an in-memory file, as appended
};

// True when the file holds an archive lzh would read; `why` gets the reason
// when it does not.  A file that looks like an archive lzh refuses (a
// header level it does not read) answers false with that reason.
bool HoldsArchive(const Source& source, std::string& why);

// One archive listed on its own filter instance.
class Reader {
public:
    // Throws Failure (BadArchive) when it cannot be read as an archive.
    // Without `recover` the listing stops at the first damage.
    Reader(std::shared_ptr<Source> source, std::optional<std::string> encoding, bool recover = true);

    const std::vector<lzh::Member>& members() const { return view_->members(); }
    const lzh::ArchiveView& view() const { return *view_; }
    const std::shared_ptr<Source>& source() const { return source_; }
    const std::optional<std::string>& encoding() const { return encoding_; }
    bool recover() const { return recover_; }
    // The encoding the archive's 8-bit names are read in.
    std::string NameEncoding();

    // The member's size when its header states it exactly, so that its
    // contents can be decoded straight into a buffer of that size.
    std::optional<uint64_t> ExactSize(size_t member) const;
    // Decodes the member into `buffer`, which holds ExactSize bytes; throws
    // Failure when it cannot be delivered.
    void ReadInto(size_t member, uint8_t* buffer, uint64_t size);
    // The member's contents, for one whose exact size is not known; throws
    // Failure when it cannot be delivered.
    std::vector<uint8_t> Read(size_t member);
    // Decodes the member without keeping it; answers why it failed, or
    // nothing.  A header that fails its own check fails the member before
    // anything is decoded; a sound symbolic link or directory has nothing
    // to check.
    std::optional<Failure> Test(size_t member);
    // Writes the chosen members under `directory` as lzh extract does,
    // with `jobs` threads as lzh extract -j does; answers the failures, by
    // member, in the order lzh says them: a member whose header fails its
    // own check is one (written all the same when its data checks out),
    // and its data failing is another.
    std::vector<std::pair<size_t, Failure>> Extract(const std::vector<size_t>& chosen, const std::string& directory,
                                                    bool overwrite, unsigned jobs = 1);

    // Extracts into `sink`; answers why the member was not delivered.
    std::optional<Failure> Deliver(size_t member, lzhhost::SinkBase& sink, lzhhost::ProgressFunction progress);

private:
    const lzh::Member& At(size_t member) const;

    std::shared_ptr<Source> source_;
    std::optional<std::string> encoding_;
    bool recover_;
    std::unique_ptr<lzh::NameDecoder> names_;
    std::unique_ptr<lzh::ArchiveView> view_;
    std::mutex busy_;  // one filter instance decodes one member at a time
};

// One member decoded on its own filter instance by a producer thread into a
// bounded queue of blocks, so that the reader never holds the whole member.
// The last piece is handed out only once the member has checked out, and a
// member that fails raises instead of ending.
class MemberStream {
public:
    // `member` is an index of the members a Reader with `recover` lists.
    MemberStream(std::shared_ptr<Source> source, std::optional<std::string> encoding, bool recover, size_t member);
    ~MemberStream();
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    // Copies up to `count` bytes into `buffer`, as many as are decoded,
    // waiting only for the first; answers 0 at the end.  Throws Failure
    // when the member fails.
    size_t ReadInto(uint8_t* buffer, size_t count);
    // Stops the producer; later reads answer 0.
    void Close();

private:
    class QueueSink;
    void Produce();
    // Queues a full block, waiting for room; answers false once closed.
    // `block` gets the memory of one the reader is done with, if any.
    bool Queue(std::vector<uint8_t>& block);

    Reader reader_;
    size_t member_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;
    size_t queuedBytes_ = 0;
    bool finished_ = false;  // the producer has its verdict
    bool closed_ = false;
    std::optional<Failure> failure_;
    std::vector<uint8_t> current_;
    size_t offset_ = 0;
    std::vector<uint8_t> spare_;  // the block read before current_, for the producer to fill again
    std::thread producer_;
};

}  // namespace lzhpy
