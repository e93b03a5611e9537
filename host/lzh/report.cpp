#include "report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace lzh {

namespace {

std::atomic<int> outputError{0};

// Standard output collects in one buffer and goes out in pieces of this size.
constexpr size_t kOutputPiece = size_t{64} * 1024;

void NoteOutputError() {
    if (outputError == 0) outputError = errno != 0 ? errno : EIO;
}

}  // namespace

void Report::Print() {
    for (auto& [fd, text] : held_) WriteAll(fd, text);
    held_.clear();
    Flush();
}

void Report::Flush() {
    WriteAll(kStandardOutput, pending_);
    pending_.clear();
    if (std::fflush(stdout) != 0) NoteOutputError();
}

void Report::WriteAll(int fd, std::string_view text) {
    if (fd == kStandardOutput) {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) NoteOutputError();
    } else {
        Flush();  // keeps messages in their place among the lines
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

void Report::Add(int fd, std::string_view text) {
    if (!live_) {
        if (held_.empty() || held_.back().first != fd) held_.emplace_back(fd, std::string());
        held_.back().second += text;
    } else if (fd == kStandardOutput) {
        if (pending_.size() + text.size() > kOutputPiece) {
            WriteAll(fd, pending_);
            pending_.clear();
        }
        if (pending_.capacity() < kOutputPiece) pending_.reserve(kOutputPiece);
        pending_ += text;
    } else {
        WriteAll(fd, text);
    }
}

int StandardOutputError() { return outputError; }

}  // namespace lzh
