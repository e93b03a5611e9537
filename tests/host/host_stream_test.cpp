// The host layer's own streams and sinks: the file stream against the
// memory stream under the same calls, its memory under many small reads,
// and tell past 4 GiB; the descriptor sink through interrupted writes and
// failed ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_decorators.h"
#include "sinks.h"
#include "streams.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// The standard fixes mt19937's sequence for a seed, so a size and seed give the same bytes in each
// run; a byte keeps the low 8 bits of one draw.
std::vector<uint8_t> PseudoRandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

std::string WriteFile(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir.path() / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The filter's view of a stream: the three slots.
uint32_t ReadSlot(lzhhost::StreamBase& s, void* buffer, uint32_t count) {
    // Preset to a value larger than any count used here, so a slot that stores no count cannot
    // pass for a read of 0 or of the full count.
    uint32_t got = 0xDEADBEEF;
    s.stream()->read(s.stream(), buffer, count, &got);
    return got;
}
int32_t SeekSlot(lzhhost::StreamBase& s, int16_t origin, int32_t offset) {
    return s.stream()->seek(s.stream(), origin, offset);
}
int32_t TellSlot(lzhhost::StreamBase& s, uint32_t* position) { return s.stream()->tell(s.stream(), position); }

// Resident set size in bytes, from the kernel's own count.
int64_t ResidentBytes() {
    // The first two fields are the total and the resident size, both in pages, hence the
    // multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Reads, seeks of both origins (some refused) and tells of every size
// around the buffer's and the direct reads', from a base offset, on a
// stream that opens the file and on one over a descriptor with the file's
// first bytes already read (none, fewer than the base, some, a glance's):
// the file stream answers exactly as the memory stream over the same bytes.
TEST(FileStream, AnswersAsTheMemoryStreamDoes) {
    TempDir dir;
    const std::vector<uint8_t> file = PseudoRandomBytes(3 * lzhhost::FileStream::kBufferSize + 4321, 1);
    const std::string path = WriteFile(dir, "data", file);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr int64_t kOpensTheFile = -1;
    for (int64_t base : {int64_t{0}, int64_t{777}})
        for (int64_t headBytes :
             {kOpensTheFile, int64_t{0}, int64_t{500}, int64_t{20000}, int64_t{lzhhost::FileStream::kBufferSize}}) {
            SCOPED_TRACE(testing::Message() << "base " << base << ", head " << headBytes);
            const std::vector<uint8_t> head(file.begin(), file.begin() + std::max<int64_t>(headBytes, 0));
            std::unique_ptr<lzhhost::FileStream> stream =
                headBytes == kOpensTheFile
                    ? std::make_unique<lzhhost::FileStream>(path, base)
                    : std::make_unique<lzhhost::FileStream>(fd, static_cast<int64_t>(file.size()), base, head);
            lzhhost::FileStream& fromFile = *stream;
            lzhhost::MemoryStream fromMemory(std::vector<uint8_t>(file.begin() + base, file.end()));
            std::mt19937 random(2);
            const uint32_t sizes[] = {0,
                                      1,
                                      2,
                                      7,
                                      4096,
                                      lzhhost::FileStream::kDirectReadBytes - 1,
                                      lzhhost::FileStream::kDirectReadBytes,
                                      lzhhost::FileStream::kBufferSize - 1,
                                      lzhhost::FileStream::kBufferSize,
                                      lzhhost::FileStream::kBufferSize + 1,
                                      2 * lzhhost::FileStream::kBufferSize};
            std::vector<uint8_t> a(3 * lzhhost::FileStream::kBufferSize), b(a.size());
            for (int step = 0; step < 3000; ++step) {
                SCOPED_TRACE(step);
                switch (random() % 4) {
                    case 0:
                    case 1: {
                        const uint32_t count = sizes[random() % std::size(sizes)];
                        ASSERT_EQ(ReadSlot(fromFile, a.data(), count), ReadSlot(fromMemory, b.data(), count));
                        ASSERT_TRUE(std::equal(a.begin(), a.begin() + count, b.begin()));
                        break;
                    }
                    case 2: {
                        const auto origin = static_cast<int16_t>(random() % 3);
                        const auto offset = static_cast<int32_t>(random() % (file.size() + 1000)) -
                                            (origin == 1 ? static_cast<int32_t>(file.size() / 2) : 0);
                        ASSERT_EQ(SeekSlot(fromFile, origin, offset), SeekSlot(fromMemory, origin, offset));
                        break;
                    }
                    default: {
                        uint32_t p = 1, q = 2;
                        ASSERT_EQ(TellSlot(fromFile, &p), TellSlot(fromMemory, &q));
                        ASSERT_EQ(p, q);
                    }
                }
                ASSERT_EQ(fromFile.position(), fromMemory.position());
            }
        }
    close(fd);
}

// A stream keeps nothing per call: twenty million one-byte reads leave its
// memory as it was.  (A record of each call would take hundreds of MB.)
TEST(FileStream, ManyOneByteReadsKeepItsMemory) {
    TempDir dir;
    const std::vector<uint8_t> file = PseudoRandomBytes(4 << 20, 3);
    uint32_t expected = 0;
    // The sum depends on the order of the bytes, so a lost, repeated or swapped byte changes it;
    // unsigned overflow just wraps, here and in the loop below.
    for (uint8_t b : file) expected = expected * 31 + b;
    lzhhost::FileStream stream(WriteFile(dir, "data", file));

    // Taken once the file's bytes and the stream exist, so that their own memory does not count as
    // growth.
    const int64_t before = ResidentBytes();
    constexpr int kPasses = 5;
    for (int pass = 0; pass < kPasses; ++pass) {
        // The pass before ended at the end of the file, where a read answers 0; without this seek
        // the next pass would read nothing.
        ASSERT_EQ(SeekSlot(stream, 0, 0), 0);
        uint32_t sum = 0;
        uint8_t byte = 0;
        while (ReadSlot(stream, &byte, 1) == 1) sum = sum * 31 + byte;
        ASSERT_EQ(sum, expected);
    }
    const int64_t growth = ResidentBytes() - before;
    // 5 passes over 4 MiB are 20,971,520 reads, so the limit of 4 MiB allows a fifth of a byte per
    // read, less than any record of each call.
    EXPECT_LT(growth, 4 << 20) << "resident memory grew by " << growth << " bytes over " << kPasses * file.size()
                               << " reads";
}

// Past 4 GiB the position no longer fits tell's answer; reads go on.
TEST(FileStream, TellFailsPastFourGiB) {
    TempDir dir;
    const std::string path = (dir.path() / "sparse").string();
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Growing the empty file this way leaves a hole that reads as zeros, so no 4 GiB have to
        // be written.
        const bool sized = ftruncate(fd, (int64_t{1} << 32) + 4096) == 0;
        close(fd);
        if (!sized) GTEST_SKIP() << "this file system holds no sparse 4 GiB file";
    }
    lzhhost::FileStream stream(path);
    ASSERT_EQ(SeekSlot(stream, 0, -1), -1);  // below 0
    ASSERT_EQ(SeekSlot(stream, 0, 0x7FFFFFFF), 0);
    // An offset is a signed 32-bit number, so it takes two seeks to get near 4 GiB: 0x7FFFFFFF +
    // 0x7FFFFFF0 = 0xFFFFFFEF, 17 bytes below it.
    ASSERT_EQ(SeekSlot(stream, 1, 0x7FFFFFF0), 0);
    uint32_t position = 0;
    ASSERT_EQ(TellSlot(stream, &position), 0);
    EXPECT_EQ(position, 0xFFFFFFEFu);
    // Filled with a value other than 0, so the zeros expected below must come from the read, which
    // crosses the 4 GiB mark after 17 bytes.
    std::vector<uint8_t> bytes(64, 0xAA);
    EXPECT_EQ(ReadSlot(stream, bytes.data(), 64), 64u);
    EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(TellSlot(stream, &position), -1);
    // The host's own position is wider than tell's answer and stays exact: 47 bytes past 4 GiB.
    EXPECT_EQ(stream.position(), 0xFFFFFFEFll + 64);
}

// The decorators pass everything through and see every call.
TEST(Decorators, RecordAndBendWhatPassesThrough) {
    lzhhost::MemoryStream bytes(PseudoRandomBytes(100, 4));
    testing_support::FaultStream faulty(bytes);
    // Calls go from recorded through faulty to bytes, so the recorder sees the answers as the
    // faults have changed them.
    testing_support::RecordingStream recorded(faulty);
    faulty.SetMaxBytesPerRead(30);
    faulty.SetReadableEnd(50);
    uint8_t buffer[100];
    // The cap of 30 bytes cuts the first read; the second starts at 30 and meets the readable end
    // at 50, which leaves 20; the third finds nothing.
    EXPECT_EQ(ReadSlot(recorded, buffer, 100), 30u);
    EXPECT_EQ(ReadSlot(recorded, buffer, 100), 20u);
    EXPECT_EQ(ReadSlot(recorded, buffer, 100), 0u);
    // The readable end limits reads, not seeks: 50 + 10 gives position 60.
    EXPECT_EQ(SeekSlot(recorded, 1, 10), 0);
    faulty.SetTellFails(true);
    uint32_t position = 0;
    EXPECT_EQ(TellSlot(recorded, &position), -1);
    EXPECT_EQ(recorded.reads(), 3u);
    EXPECT_EQ(recorded.emptyReads(), 1u);
    // A call is recorded with the position it started from, 30 for the second read.
    EXPECT_EQ(recorded.readCalls()[1].position, 30);
    EXPECT_EQ(recorded.seeks(), 1u);
    EXPECT_EQ(recorded.tells(), 1u);
    EXPECT_EQ(recorded.position(), 60);

    lzhhost::MemorySink memory;
    testing_support::RecordingSink sink(memory);
    sink.AcceptAtMost(3);
    uint32_t written = 0;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(sink.sink()->write(sink.sink(), data, 5, &written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(sink.sink()->write(sink.sink(), data, 0, &written), 0);
    EXPECT_EQ(written, 0u);
    // The recorder keeps the sizes asked for, 5 and 0, while bytesAccepted adds up what was taken,
    // 3 and 0.
    EXPECT_EQ(sink.writeSizes(), (std::vector<uint32_t>{5, 0}));
    EXPECT_EQ(memory.bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sink.bytesAccepted(), 3u);
}

// The filter's view of a sink: its write slot.
int32_t WriteSlot(lzhhost::SinkBase& s, const std::vector<uint8_t>& bytes, uint32_t* written) {
    return s.sink()->write(s.sink(), bytes.data(), static_cast<uint32_t>(bytes.size()), written);
}

volatile sig_atomic_t alarmsHeard = 0;
void HearAlarm(int) { alarmsHeard = alarmsHeard + 1; }

// A pipe holds far less than the write, and its reader drains it slowly
// while a timer signal without SA_RESTART keeps interrupting the writer:
// write(2) comes back short, or with EINTR, again and again.  The sink
// still hands every byte over, in order, as one successful write.
TEST(DescriptorSink, WritesEverythingThroughInterruptions) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::vector<uint8_t> bytes = PseudoRandomBytes(4 << 20, 5);

    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the reader inherits the mask: only the writer hears the timer
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
            received.insert(received.end(), buffer, buffer + n);
            usleep(20);
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigaction hear = {}, previous = {};
    hear.sa_handler = HearAlarm;
    sigemptyset(&hear.sa_mask);
    sigaction(SIGALRM, &hear, &previous);
    alarmsHeard = 0;
    const itimerval every200us = {{0, 200}, {0, 200}}, off = {};
    setitimer(ITIMER_REAL, &every200us, nullptr);

    uint32_t written = 0;
    int32_t answer;
    int writeError;
    {
        lzhhost::DescriptorSink sink(ends[1]);
        answer = WriteSlot(sink, bytes, &written);
        writeError = sink.writeError;
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    close(ends[1]);
    reader.join();
    close(ends[0]);

    EXPECT_GT(alarmsHeard, 0);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(writeError, 0);
    EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

// Small writes are gathered and go out in order, around a large one that
// goes straight through, once the room runs out or Finish is called.
TEST(DescriptorSink, GathersSmallWritesInOrder) {
    TempDir dir;
    const std::string path = (dir.path() / "out").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> bytes = PseudoRandomBytes(300000, 7);
    const uint32_t pieces[] = {8192, 8192, 100000, 1, 8192, 60000, 8192, 8192, 8192};
    std::vector<uint8_t> expected;
    {
        lzhhost::DescriptorSink sink(fd);
        size_t at = 0;
        for (uint32_t piece : pieces) {
            const std::vector<uint8_t> part(bytes.data() + at, bytes.data() + at + piece);
            uint32_t written = 0;
            ASSERT_EQ(WriteSlot(sink, part, &written), 0);
            EXPECT_EQ(written, piece);
            expected.insert(expected.end(), part.begin(), part.end());
            at += piece;
        }
        EXPECT_LT(std::filesystem::file_size(path), expected.size()) << "the last pieces are still kept";
        EXPECT_TRUE(sink.Finish());
        EXPECT_EQ(sink.bytesAccepted(), expected.size());
    }
    close(fd);
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(written == expected);
}

// A descriptor that takes nothing fails and keeps why: a large write at
// once, gathered bytes when they go out.
TEST(DescriptorSink, KeepsWhyAWriteFailed) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    int closedPipe[2];
    ASSERT_EQ(pipe(closedPipe), 0);
    close(closedPipe[0]);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int closedFd = dup(full);
    close(closedFd);
    const struct {
        const char* what;
        int fd;
        int error;
    } cases[] = {{"/dev/full", full, ENOSPC},
                 {"a pipe nobody reads", closedPipe[1], EPIPE},
                 {"a closed descriptor", closedFd, EBADF}};
    for (const auto& c : cases) {
        lzhhost::DescriptorSink large(c.fd);
        uint32_t written = 0xDEADBEEF;
        EXPECT_EQ(WriteSlot(large, PseudoRandomBytes(lzhhost::DescriptorSink::kKeptBytes, 6), &written), -1) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
        EXPECT_EQ(large.writeError, c.error) << c.what;
        EXPECT_EQ(large.bytesAccepted(), 0u) << c.what;

        lzhhost::DescriptorSink small(c.fd);
        EXPECT_EQ(WriteSlot(small, PseudoRandomBytes(1000, 6), &written), 0) << c.what;
        EXPECT_EQ(small.writeError, 0) << c.what;
        EXPECT_FALSE(small.Finish()) << c.what;
        EXPECT_EQ(small.writeError, c.error) << c.what;
    }
    close(full);
    close(closedPipe[1]);
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
