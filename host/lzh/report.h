// Where a command's lines go.  Each archive is worked on by one function
// that writes into a Report; live, a report prints as it goes, else it is
// held until Print, so that archives worked on in parallel still print in
// the order given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lzh {

class Report {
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
    void Print();
    // Hands everything written so far to standard output; a failed write
    // is kept.
    void Flush();

    int status = 0;
    std::vector<bool> patternUsed;
    // What the listing showed, for the grand total of several archives.
    uint64_t listedMembers = 0, listedBytes = 0, listedPacked = 0;
    bool listed = false;

private:
    static constexpr int kStandardOutput = 1, kStandardError = 2;

    void WriteAll(int fd, std::string_view text);
    void Add(int fd, std::string_view text);

    bool live_;
    bool quiet_;
    std::string pending_;  // standard output not yet handed on
    std::vector<std::pair<int, std::string>> held_;
};

// The reason of the first failed write to standard output; 0 when none failed.
int StandardOutputError();

}  // namespace lzh
