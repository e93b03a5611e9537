#include "report.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace lzh {

namespace {

std::atomic<int> outputError{0};

// Standard output waits in one buffer, of this size at most.
constexpr size_t kOutputPiece = size_t{64} * 1024;
// A line waits at most about this long for more to come.
constexpr int64_t kLongestWaitNs = 200'000'000;

// The coarse monotonic clock: a line's wait needs no finer one, and it
// costs a fraction of the fine one, read for every line.
int64_t NowNs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// What a held report reserves when it first holds something.
constexpr size_t kTypicalHeldBytes = 512;

// The buffer of standard output.  Only one thread writes to it at a time:
// the one running a live report, or the one printing held reports; it has
// cache lines of its own, apart from what the other threads read.
struct alignas(64) PendingOutput {
    std::string text;
    int64_t since = 0;  // when the first byte of `text` came, in NowNs's nanoseconds
    int terminal = -1;  // standard output is a terminal: 1; not yet known: -1
};

PendingOutput& Pending() {
    static PendingOutput pending;
    return pending;
}

void NoteOutputError() { NoteStandardOutputError(errno != 0 ? errno : EIO); }

void WriteOut(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) NoteOutputError();
}

// Appends to the buffer, writing it first when it would overflow, and
// after when a terminal shows it or its first line has waited enough.
void AddOut(std::string_view text) {
    PendingOutput& pending = Pending();
    if (pending.terminal < 0) pending.terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    if (pending.text.size() + text.size() > kOutputPiece) Report::Flush();
    if (pending.text.empty()) {
        if (pending.text.capacity() < kOutputPiece) pending.text.reserve(kOutputPiece);
        pending.since = NowNs();
    }
    pending.text += text;
    const bool lineEnds = !text.empty() && text.back() == '\n';
    if (lineEnds && (pending.terminal == 1 || NowNs() - pending.since >= kLongestWaitNs)) Report::Flush();
}

void WriteErr(std::string_view text) {
    Report::Flush();  // keeps messages in their place among the lines
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void Report::Flush() {
    PendingOutput& pending = Pending();
    if (!pending.text.empty()) WriteOut(pending.text);
    pending.text.clear();
    if (std::fflush(stdout) != 0) NoteOutputError();
}

bool Report::OutputDue() {
    const PendingOutput& pending = Pending();
    return !pending.text.empty() && (pending.terminal == 1 || NowNs() - pending.since >= kLongestWaitNs);
}

void Report::Print() {
    for (size_t at = 0; at < held_.size();) {
        uint64_t length = 0;
        std::memcpy(&length, held_.data() + at + 1, kRunLengthBytes);
        const std::string_view text(held_.data() + at + 1 + kRunLengthBytes, length);
        if (held_[at] == kStandardOutput)
            AddOut(text);
        else
            WriteErr(text);
        at += 1 + kRunLengthBytes + length;
    }
    held_.clear();
    held_.shrink_to_fit();
}

void Report::Add(int fd, std::string_view text) {
    if (!live_) {
        // Most archives' reports fit in this at once.
        if (held_.capacity() < kTypicalHeldBytes) held_.reserve(kTypicalHeldBytes);
        uint64_t length = 0;
        if (held_.empty() || held_[lastRun_] != static_cast<char>(fd)) {
            lastRun_ = held_.size();
            held_ += static_cast<char>(fd);
            held_.append(kRunLengthBytes, '\0');
        } else {
            std::memcpy(&length, held_.data() + lastRun_ + 1, kRunLengthBytes);
        }
        held_ += text;
        length += text.size();
        std::memcpy(held_.data() + lastRun_ + 1, &length, kRunLengthBytes);
    } else if (fd == kStandardOutput) {
        AddOut(text);
    } else {
        WriteErr(text);
    }
}

int StandardOutputError() { return outputError; }

void NoteStandardOutputError(int error) {
    int none = 0;
    outputError.compare_exchange_strong(none, error);
}

}  // namespace lzh
