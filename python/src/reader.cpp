#include "reader.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "extractor.h"
#include "safe_output.h"
#include "streamed_work.h"

namespace lzhpy {

namespace {

// Set once, under loadingFilter, and not replaced afterwards; that is why Filter() may return a
// reference that outlives its lock.
std::unique_ptr<lzhhost::Library> loadedFilter;
std::mutex loadingFilter;

// How much decoded data a stream may hold before its producer waits, and
// the blocks it is handed over in: the filter's windows (8 KiB of -lh5-)
// gathered, so that the reader takes, wakes and is woken once a block.
constexpr size_t kQueueBytes = 512 << 10;
constexpr size_t kBlockBytes = 256 << 10;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// lzh's reason for a member that failed, sorted by what kind of failure it
// is; a hint at lzh's own option is put the way a caller of the package
// asks for the same.
Failure MemberFailure(std::string why) {
    constexpr std::string_view kForceHint = "(use -f to overwrite)";
    if (const size_t at = why.find(kForceHint); at != std::string::npos) {
        why.replace(at, kForceHint.size(), "(extract with overwrite=True to replace it)");
        return Failure(FailureKind::FileExists, why);
    }
    if (StartsWith(why, "refused:")) return Failure(FailureKind::UnsafePath, why);
    if (StartsWith(why, "unsupported method")) return Failure(FailureKind::UnsupportedMethod, why);
    if (StartsWith(why, "damaged data") || StartsWith(why, "the filter"))
        return Failure(FailureKind::DamagedMember, why);
    return Failure(FailureKind::Error, why);
}

// A header that fails its own sum or CRC damages its member whatever its
// data says: lzh test fails it without decoding it.
std::optional<Failure> HeaderFailure(const lzh::Member& member) {
    if (!member.header || member.header->HeaderIntact()) return std::nullopt;
    return Failure(FailureKind::DamagedHeader, lzh::HeaderDamage(*member.header));
}

// What is wrong with a member before anything of it is decoded.
std::optional<Failure> Unsound(const lzh::Member& member) {
    if (member.unusable) return MemberFailure(*member.unusable);
    return HeaderFailure(member);
}

// Why a member has no contents to hand out; `empty` says it has none and
// reads as empty (a directory).
std::optional<Failure> NothingToDecode(const lzh::Member& member, bool& empty) {
    empty = member.directory;
    if (auto failure = Unsound(member)) return failure;
    if (member.link) return Failure(FailureKind::Error, "a symbolic link has no contents");
    return std::nullopt;
}

}  // namespace

void LoadFilter(const std::vector<std::string>& candidates) {
    std::lock_guard<std::mutex> lock(loadingFilter);
    if (loadedFilter) return;
    // Each failed candidate overwrites the reason, so the error quotes the last one tried; with an
    // empty list this opening text is what remains.
    std::string why = "no place to look for it";
    for (const std::string& candidate : candidates) {
        try {
            loadedFilter = std::make_unique<lzhhost::Library>(candidate);
            return;
        } catch (const std::exception& error) {
            why = error.what();
        }
    }
    throw Failure(FailureKind::Error, "the LZH filter library cannot be loaded (" + why +
                                          "); set LZH_FILTER_LIBRARY to the path of liblzhfilter.so");
}

const lzhhost::Library& Filter() {
    std::lock_guard<std::mutex> lock(loadingFilter);
    if (!loadedFilter) throw Failure(FailureKind::Error, "the LZH filter library is not loaded");
    return *loadedFilter;
}

std::shared_ptr<Source> Source::FromPath(const std::string& path) {
    try {
        int64_t size = 0;
        return std::shared_ptr<Source>(new Source(lzh::OpenArchiveFile(path, size), false));
    } catch (const lzh::ArchiveError& error) {
        throw Failure(FailureKind::BadArchive, error.what());
    }
}

namespace {

// In-memory files kept for the next archive opened from bytes: making one
// costs more than opening a file by name, and so does writing into an
// emptied one, whose pages are given back and made anew.  So a small one
// keeps its bytes until they are written over, and a large one is emptied.
// A child of fork shares them with its parent, so it makes its own.
class SpareFiles {
public:
    struct Spare {
        lzh::Fd fd;
        uint64_t size = 0;  // bytes it holds
    };
    SpareFiles() {
        pthread_atfork(nullptr, nullptr, [] { forked = true; });
    }
    Spare Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Adopt();
        if (spare_.empty()) return {};
        Spare taken{lzh::Fd(spare_.back().first), spare_.back().second};
        spare_.pop_back();
        return taken;
    }
    // Keeps `fd` of `size` bytes when there is room; else lets it close.
    void Give(lzh::Fd fd, uint64_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        Adopt();
        if (spare_.size() >= kKept) return;
        if (size > kKeptBytes) {
            if (ftruncate(fd.get(), 0) != 0) return;
            size = 0;
        }
        spare_.emplace_back(fd.Release(), size);
    }

private:
    static constexpr size_t kKept = 8;
    static constexpr uint64_t kKeptBytes = uint64_t{1} << 20;
    void Adopt() {
        if (!forked) return;
        for (const auto& spare : spare_) close(spare.first);
        spare_.clear();
        forked = false;
    }
    static inline std::atomic<bool> forked = false;
    std::mutex mutex_;
    std::vector<std::pair<int, uint64_t>> spare_;
};

SpareFiles spareFiles;

Failure InMemoryFailure() {
    return Failure(FailureKind::Error, "cannot hold the archive in memory: " + std::string(std::strerror(errno)));
}

// A spare in-memory file, or a new one; `held` gets the bytes it holds.
lzh::Fd MemoryFile(uint64_t& held) {
    SpareFiles::Spare spare = spareFiles.Take();
    if (spare.fd.get() < 0) spare.fd = lzh::Fd(memfd_create("lzh-archive", MFD_CLOEXEC));
    if (spare.fd.get() < 0) throw InMemoryFailure();
    held = spare.size;
    return std::move(spare.fd);
}

}  // namespace

std::shared_ptr<Source> Source::InMemory() {
    uint64_t held = 0;
    lzh::Fd fd = MemoryFile(held);
    if (held > 0 && ftruncate(fd.get(), 0) != 0) throw InMemoryFailure();
    return std::shared_ptr<Source>(new Source(std::move(fd), true));
}

std::shared_ptr<Source> Source::FromBytes(const uint8_t* bytes, size_t count) {
    uint64_t held = 0;
    std::shared_ptr<Source> source(new Source(MemoryFile(held), true));
    source->Append(bytes, count);
    if (held > count && ftruncate(source->fd(), static_cast<off_t>(count)) != 0) throw InMemoryFailure();
    return source;
}

Source::~Source() {
    if (inMemory_) spareFiles.Give(std::move(fd_), size_);
}

void Source::Append(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = pwrite(fd_.get(), bytes, count, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw InMemoryFailure();
        bytes += n;
        count -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
}

bool HoldsArchive(const Source& source, std::string& why) {
    struct stat st {};
    if (fstat(source.fd(), &st) != 0) {
        why = "cannot examine: " + std::string(std::strerror(errno));
        return false;
    }
    try {
        lzh::LocateIn(source.fd(), st.st_size);
        return true;
    } catch (const lzh::ArchiveError& error) {
        why = error.what();
        return false;
    }
}

Reader::Reader(std::shared_ptr<Source> source, std::optional<std::string> encoding, bool recover)
    : source_(std::move(source)), encoding_(std::move(encoding)), recover_(recover) {
    try {
        names_ = std::make_unique<lzh::NameDecoder>(encoding_);
    } catch (const std::exception& error) {
        throw Failure(FailureKind::Error, error.what());
    }
    try {
        view_ = std::make_unique<lzh::ArchiveView>(Filter(), source_->OpenPath(), *names_, std::string(), recover_);
    } catch (const lzh::ArchiveError& error) {
        throw Failure(FailureKind::BadArchive, error.what());
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure(FailureKind::Error, error.what());
    }
}

std::string Reader::NameEncoding() {
    std::lock_guard<std::mutex> lock(busy_);
    return view_->nameEncoding();
}

const lzh::Member& Reader::At(size_t member) const {
    if (member >= members().size()) throw Failure(FailureKind::Error, "no such member");
    return members()[member];
}

// Takes no lock: Read and Test already hold busy_, which a std::mutex does not let the same thread
// take twice, and a stream's producer has its Reader to itself.
std::optional<Failure> Reader::Deliver(size_t member, lzhhost::SinkBase& sink, lzhhost::ProgressFunction progress) {
    const lzh::Member& m = At(member);
    lzhhost::ExtractResult result = view_->Extract(m, sink, std::move(progress));
    if (auto why = lzh::ExtractionFailure(m, result, sink.bytesAccepted())) return MemberFailure(*why);
    return std::nullopt;
}

namespace {

// Fills a buffer of the member's exact size, so that the contents are
// written once, where the caller keeps them.  A member that runs past its
// size fails its write.
class BufferSink : public lzhhost::SinkBase {
public:
    BufferSink(uint8_t* buffer, uint64_t size) : at_(buffer), left_(size) {}

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override {
        if (count > left_) return std::nullopt;
        std::memcpy(at_, bytes, count);
        at_ += count;
        left_ -= count;
        return count;
    }

private:
    uint8_t* at_;
    uint64_t left_;
};

// Asks for huge pages under a large buffer about to be written once
// through: the faults of its first touch, one per 4 KiB page, cost a good
// part of decoding into it.
void PreferHugePages(uint8_t* buffer, uint64_t size) {
    constexpr uint64_t kHugePage = uint64_t{2} << 20;
    if (size < 2 * kHugePage) return;
    const auto start = (reinterpret_cast<uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

std::optional<uint64_t> Reader::ExactSize(size_t member) const {
    const lzh::Member& m = At(member);
    if (m.directory || m.link || m.unusable) return uint64_t{0};
    if (!m.header) return std::nullopt;
    return m.Size();
}

void Reader::ReadInto(size_t member, uint8_t* buffer, uint64_t size) {
    PreferHugePages(buffer, size);
    std::lock_guard<std::mutex> lock(busy_);
    bool empty = false;
    if (auto failure = NothingToDecode(At(member), empty)) throw *failure;
    if (empty) return;
    BufferSink sink(buffer, size);
    if (auto failure = Deliver(member, sink, {})) throw *failure;
}

std::vector<uint8_t> Reader::Read(size_t member) {
    std::lock_guard<std::mutex> lock(busy_);
    bool empty = false;
    if (auto failure = NothingToDecode(At(member), empty)) throw *failure;
    if (empty) return {};
    lzhhost::MemorySink sink;
    if (auto failure = Deliver(member, sink, {})) throw *failure;
    return sink.bytes();
}

std::optional<Failure> Reader::Test(size_t member) {
    std::lock_guard<std::mutex> lock(busy_);
    const lzh::Member& m = At(member);
    if (auto failure = Unsound(m)) return failure;
    if (m.link || m.directory) return std::nullopt;
    lzhhost::NullSink sink;
    return Deliver(member, sink, {});
}

namespace {

// What lzh extract's deliver step does with the result of decoding `m`
// into `sink`.
lzh::Delivery Delivered(const lzh::Member& m, const lzhhost::ExtractResult& result, const lzhhost::SinkBase& sink,
                        const int* writeError) {
    lzh::Delivery delivery;
    delivery.failure = lzh::ExtractionFailure(m, result, sink.bytesAccepted());
    if (delivery.failure && writeError && *writeError != 0)
        delivery.failure = "write error: " + std::string(std::strerror(*writeError));
    return delivery;
}

}  // namespace

std::vector<std::pair<size_t, Failure>> Reader::Extract(const std::vector<size_t>& chosen, const std::string& directory,
                                                        bool overwrite, unsigned jobs) {
    std::lock_guard<std::mutex> lock(busy_);
    lzh::ExtractSettings settings;
    settings.overwrite = overwrite;
    std::unique_ptr<lzh::Extractor> extractor;
    try {
        extractor = std::make_unique<lzh::Extractor>(directory, settings);
    } catch (const std::exception& error) {
        throw Failure(FailureKind::Error, error.what());
    }
    std::vector<std::pair<size_t, Failure>> failures;
    // Its file is still made when its data checks out, as lzh extract makes it.
    auto noteHeader = [&failures](size_t i, const lzh::Member& m) {
        if (auto failure = HeaderFailure(m)) failures.emplace_back(i, *failure);
    };
    auto noteOutcome = [&failures](size_t i, const lzh::MemberOutcome& outcome) {
        if (outcome.kind == lzh::MemberOutcome::Kind::Failed) failures.emplace_back(i, MemberFailure(outcome.message));
    };
    if (jobs <= 1) {
        // The same rules as lzh extract: one extractor decides for both.
        auto deliver = [this](const lzh::Member& m, lzhhost::SinkBase& sink, const int* writeError) {
            return Delivered(m, view_->Extract(m, sink, {}), sink, writeError);
        };
        for (size_t i : chosen) {
            const lzh::Member& m = At(i);
            noteHeader(i, m);
            noteOutcome(i, extractor->Extract(m, deliver));
        }
    } else {
        // As lzh extract -j: members are placed in turn here, and files
        // written on the work's threads, each with a filter instance of its
        // own; a member whose place meets a file still being written waits.
        std::deque<lzh::MemberReader> readers;
        for (unsigned t = 0; t < jobs; ++t) readers.emplace_back(*view_);
        lzh::StreamedWork work(jobs);
        lzh::PlacesInFlight inFlight;
        for (size_t i : chosen) {
            const lzh::Member& m = At(i);
            auto outcome = std::make_shared<lzh::MemberOutcome>();
            std::optional<std::vector<std::string>> place = extractor->PlaceOf(m, *outcome);
            bool writes = false;
            if (place) {
                if (inFlight.Meets(*place, m.directory && !m.link, work.finished())) work.Settle();
                writes = extractor->Place(m, *place, *outcome);
                if (writes) inFlight.Add(*place, work.added(), work.finished());
            }
            // The members stay where they are until the view closes.
            work.Add(
                [&readers, &extractor, member = &m, outcome, place = std::move(place), writes,
                 base = view_->SegmentBase(m)](unsigned thread) {
                    if (!writes) return;
                    lzh::MemberReader& from = readers[thread];
                    auto deliver = [&from, base](const lzh::Member& of, lzhhost::SinkBase& sink,
                                                 const int* writeError) {
                        return Delivered(of, from.Extract(of, base, sink, {}), sink, writeError);
                    };
                    extractor->WriteFile(*member, *place, deliver, *outcome);
                },
                [&noteHeader, &noteOutcome, i, member = &m, outcome] {
                    noteHeader(i, *member);
                    noteOutcome(i, *outcome);
                });
        }
        work.Finish();
    }
    for (const lzh::DirectoryFailure& failure : extractor->Finish())
        failures.emplace_back(size_t{failure.position} - 1, MemberFailure(failure.why));
    return failures;
}

// Gathers the filter's pieces into a block, and queues the block when the
// next piece would not fit.  The block being filled is queued only then or
// with the verdict, so the member's last piece never reaches the reader
// before the member has checked out.
class MemberStream::QueueSink : public lzhhost::SinkBase {
public:
    explicit QueueSink(MemberStream& stream) : stream_(stream) {}
    std::vector<uint8_t>& block() { return block_; }

protected:
    std::optional<uint32_t> Take(const uint8_t* bytes, uint32_t count) override {
        if (!block_.empty() && block_.size() + count > kBlockBytes && !stream_.Queue(block_)) return std::nullopt;
        if (block_.capacity() == 0) block_.reserve(std::max<size_t>(kBlockBytes, count));
        block_.insert(block_.end(), bytes, bytes + count);
        return count;
    }

private:
    MemberStream& stream_;
    std::vector<uint8_t> block_;
};

MemberStream::MemberStream(std::shared_ptr<Source> source, std::optional<std::string> encoding, bool recover,
                           size_t member)
    : reader_(std::move(source), std::move(encoding), recover), member_(member) {
    if (member_ >= reader_.members().size()) throw Failure(FailureKind::Error, "no such member");
    bool empty = false;
    if (auto failure = NothingToDecode(reader_.members()[member_], empty)) throw *failure;
    if (empty) {
        finished_ = true;
        return;
    }
    producer_ = std::thread(&MemberStream::Produce, this);
}

MemberStream::~MemberStream() { Close(); }

bool MemberStream::Queue(std::vector<uint8_t>& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || queuedBytes_ < kQueueBytes; });
    if (closed_) return false;
    queuedBytes_ += block.size();
    queue_.push_back(std::move(block));
    block = std::move(spare_);  // the reader's last block, its memory written once already
    block.clear();
    changed_.notify_all();
    return true;
}

void MemberStream::Produce() {
    QueueSink sink(*this);
    std::optional<Failure> verdict;
    try {
        verdict = reader_.Deliver(member_, sink, [this](uint32_t) {
            std::lock_guard<std::mutex> lock(mutex_);
            return closed_;
        });
    } catch (const Failure& failure) {
        verdict = failure;
    } catch (const std::exception& error) {
        verdict = Failure(FailureKind::Error, error.what());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!verdict && !closed_ && !sink.block().empty()) {
        queuedBytes_ += sink.block().size();
        queue_.push_back(std::move(sink.block()));
    }
    failure_ = verdict;
    finished_ = true;
    changed_.notify_all();
}

size_t MemberStream::ReadInto(uint8_t* buffer, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t done = 0;
    while (!closed_ && done < count) {
        if (finished_ && failure_) {
            if (done > 0) break;  // what was copied goes out; the next read raises
            throw *failure_;
        }
        if (offset_ < current_.size()) {
            const size_t n = std::min(count - done, current_.size() - offset_);
            std::memcpy(buffer + done, current_.data() + offset_, n);
            offset_ += n;
            done += n;
            continue;
        }
        // A read waits only until it has something to answer.
        if (queue_.empty() && (done > 0 || finished_)) break;
        changed_.wait(lock, [this] { return closed_ || finished_ || !queue_.empty(); });
        if (queue_.empty()) continue;  // closed, failed, or the end of a member that checked out
        spare_ = std::move(current_);
        current_ = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= current_.size();
        offset_ = 0;
        changed_.notify_all();
    }
    return done;
}

void MemberStream::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        changed_.notify_all();
    }
    // Joined outside the lock, because the producer needs mutex_ to notice closed_ and to store
    // its verdict. joinable is false for a directory and after an earlier Close, so the destructor
    // may call this again.
    if (producer_.joinable()) producer_.join();
}

}  // namespace lzhpy
