// One archive as the tool sees it: recognised, opened on its own filter
// instance, listed, and with every listed member's name decoded.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lzhhost.h"
#include "names.h"
#include "safe_output.h"
#include "scan.h"

namespace lzh {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // a member or a listing failed
inline constexpr int kExitUnusable = 2;      // bad usage, a file that cannot be read as an archive
inline constexpr int kExitInterrupted = 130;

// A whole archive that cannot be used; the message names what went wrong.
struct ArchiveError : std::runtime_error {
    ArchiveError(const std::string& message, int code) : std::runtime_error(message), exitCode(code) {}
    int exitCode;
};

struct Member {
    uint32_t index = 0;  // row of the listing, which names it to the filter
    lzhhost::Row row;
    std::string stored;  // the name's bytes as the archive holds them
    DecodedName name;
    // A UNIX symbolic link, stored as an empty member named "link|target".
    std::optional<std::pair<DecodedName, DecodedName>> link;
    std::string method;  // empty when the header walk could not tell
};

// The modification time a DOS date/time value names, read as UTC; nothing
// when its fields are out of range.
std::optional<std::time_t> DosTimeToUtc(uint32_t dosDateTime);

class ArchiveView {
public:
    // Throws ArchiveError when the file cannot be read or holds no archive.
    ArchiveView(const lzhhost::Library& library, const std::string& path, NameDecoder& names);

    const std::string& path() const { return path_; }
    const std::vector<Member>& members() const { return members_; }
    const std::string& fileTypeName() const { return fileTypeName_; }
    int64_t archiveAt() const { return location_.archiveAt; }
    // Empty when the listing reached the archive's end; else why it stopped.
    const std::string& listingFailure() const { return listingFailure_; }

    lzhhost::ExtractResult Extract(const Member& member, lzhhost::SinkBase& sink,
                                   lzhhost::ProgressFunction progress);

private:
    void ReadRows(const std::vector<MemberHeaderInfo>& headers, NameDecoder& names);

    std::string path_;
    Fd file_;
    Location location_{};
    std::unique_ptr<lzhhost::FileStream> stream_;
    lzhhost::RowBuilder rows_;
    std::unique_ptr<lzhhost::Archive> archive_;
    std::string fileTypeName_;
    std::vector<Member> members_;
    std::string listingFailure_;
};

// Why an extraction the filter answered did not deliver the member, or
// nothing when it did.  `delivered` is the byte count that reached the sink.
std::optional<std::string> ExtractionFailure(const Member& member, const lzhhost::ExtractResult& result,
                                             uint64_t delivered);

}  // namespace lzh
