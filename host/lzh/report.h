// Where a command's lines go.  Each archive is worked on by one function
// that writes into a Report.  A live report hands its lines on as they
// come, so that a line about a member appears once the member is done; a
// held one keeps them until Print, so that archives worked on in parallel
// still print whole and in the order given.
//
// Standard output goes out through one buffer in large writes: a line at
// once on a terminal, and otherwise when the buffer fills, when a line has
// waited there a moment, before a live report's work that takes a while,
// and once no more work is to begin.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lzh {

// Reports that threads write side by side each have cache lines of their
// own.
class alignas(64) Report {
public:
    Report(bool live, bool quiet) : live_(live), quiet_(quiet) {}

    void Out(std::string_view line) {
        Add(kStandardOutput, line);
        Add(kStandardOutput, "\n");
    }
    // Text for standard output that is not a whole line.
    void Write(std::string_view text) { Add(kStandardOutput, text); }
    // A line that says what was done; -q leaves it out.
    void Info(const std::string& line) {
        if (!quiet_) Out(line);
    }
    void Err(const std::string& line) { Add(kStandardError, "lzh: " + line + "\n"); }
    void Notice(const std::string& line) {
        if (!quiet_) Err(line);
    }
    void Fail(int code) { status = std::max(status, code); }
    // Hands a held report's lines on, in the order they came.
    void Print();

    // Before work that may take a while: a live report's lines so far go
    // out now rather than after it.
    void BeforeLongWork() {
        if (live_) Flush();
    }

    // Writes what waits in the buffer of standard output.  Only the thread
    // that writes reports there may call it, and it must before anything
    // else writes to standard output.
    static void Flush();
    // True when what waits there is due to go out: at once on a terminal,
    // else once it has waited a moment.  The same thread only may ask.
    static bool OutputDue();

    int status = 0;
    std::vector<bool> patternUsed;
    // What the listing showed, for the grand total of several archives.
    uint64_t listedMembers = 0, listedBytes = 0, listedPacked = 0;
    bool listed = false;

private:
    static constexpr int kStandardOutput = 1, kStandardError = 2;

    void Add(int fd, std::string_view text);

    bool live_;
    bool quiet_;
    // A held report's text: runs of it for one descriptor, each after a
    // byte naming the descriptor and kRunLengthBytes giving its length.
    // One string holds them all, so that holding a report costs one
    // allocation, made by the thread that writes it.
    static constexpr size_t kRunLengthBytes = sizeof(uint64_t);
    std::string held_;
    size_t lastRun_ = 0;  // where the last run's descriptor byte is
};

// The reason of the first failed write to standard output; 0 when none failed.
int StandardOutputError();
// Notes `error` as that reason, for standard output written past the
// report's buffer (the members' bytes of cat); a reason already noted stays.
void NoteStandardOutputError(int error);

}  // namespace lzh
