// Each archive is worked on by one function that writes into a Report.  One
// archive at a time, a report prints as it goes; with -j the reports of
// archives worked on in parallel are held and printed in the order given.
#include "commands.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "archive_view.h"
#include "extractor.h"
#include "progress.h"
#include "texts.h"

namespace lzh {

namespace {

std::atomic<int> outputError{0};

class Report {
public:
    Report(bool live, bool quiet) : live_(live), quiet_(quiet) {}

    void Out(std::string_view line) {
        Add(STDOUT_FILENO, line);
        Add(STDOUT_FILENO, "\n");
    }
    // Text for standard output that is not a whole line.
    void Write(std::string_view text) { Add(STDOUT_FILENO, text); }
    // A line that says what was done; -q leaves it out.
    void Info(const std::string& line) {
        if (!quiet_) Out(line);
    }
    void Err(const std::string& line) { Add(STDERR_FILENO, "lzh: " + line + "\n"); }
    void Notice(const std::string& line) {
        if (!quiet_) Err(line);
    }
    void Fail(int code) { status = std::max(status, code); }
    void Print() {
        for (auto& [fd, text] : held_) WriteAll(fd, text);
        held_.clear();
        Flush();
    }
    // Hands everything written so far to standard output; a failed write
    // is kept.
    void Flush() {
        WriteAll(STDOUT_FILENO, pending_);
        pending_.clear();
        if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno != 0 ? errno : EIO;
    }

    int status = kExitOk;
    std::vector<bool> patternUsed;
    // What the listing showed, for the grand total of several archives.
    uint64_t listedMembers = 0, listedBytes = 0, listedPacked = 0;
    bool listed = false;

private:
    // Standard output collects in one buffer and goes out in pieces of this size.
    static constexpr size_t kOutputPiece = size_t{64} * 1024;

    void WriteAll(int fd, std::string_view text) {
        if (fd == STDOUT_FILENO) {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError == 0)
                outputError = errno != 0 ? errno : EIO;
        } else {
            Flush();  // keeps messages in their place among the lines
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
    }
    void Add(int fd, std::string_view text) {
        if (!live_) {
            if (held_.empty() || held_.back().first != fd) held_.emplace_back(fd, std::string());
            held_.back().second += text;
        } else if (fd == STDOUT_FILENO) {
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

    bool live_;
    bool quiet_;
    std::string pending_;  // standard output not yet handed on
    std::vector<std::pair<int, std::string>> held_;
};

// What a member is called in patterns and messages: a link by its own name.
const DecodedName& OwnName(const Member& member) { return member.link ? member.link->first : member.name; }

std::string Shown(const Member& member) { return ShownName(member); }

bool PatternMatches(const std::string& pattern, const std::string& name) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    // A directory's name selects everything under it.
    std::string directory = pattern;
    while (!directory.empty() && directory.back() == '/') directory.pop_back();
    return !directory.empty() && name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0 &&
           name[directory.size()] == '/';
}

// True when the patterns select `member`, marking the patterns that select it.
bool Chosen(const Member& member, const Options& options, Report& report) {
    if (options.patterns.empty()) return true;
    bool take = false;
    const std::string name = OwnName(member).Plain();
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        if (PatternMatches(options.patterns[i], name)) {
            report.patternUsed[i] = true;
            take = true;
        }
    }
    return take;
}

void AppendTime(std::string& text, const struct tm& fields, char separator) {
    const auto field = [](int value) { return static_cast<uint32_t>(std::max(value, 0)); };
    lzhhost::AppendDateTime(text, 1900L + fields.tm_year,
                            {field(fields.tm_mon + 1), field(fields.tm_mday), field(fields.tm_hour),
                             field(fields.tm_min), field(fields.tm_sec)},
                            separator);
}

void AppendOffset(std::string& text, long seconds) {
    const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char shown[48];
    char* at = shown;
    *at++ = seconds < 0 ? '-' : '+';
    at = lzhhost::WriteDecimal(at, static_cast<uint64_t>(minutes / 60), 2);
    *at++ = ':';
    at = lzhhost::WriteDecimal(at, static_cast<uint64_t>(minutes % 60), 2);
    text.append(shown, at);
}

// When the member was modified, as the listing shows it: an exact time in
// the local zone (or UTC), a DOS date and time as stored, for both of
// which are local time already (or UTC).  `iso` adds the zone's offset
// where the instant is known.
void AppendShownTime(std::string& text, const Member& member, bool utc, bool iso) {
    const char separator = iso ? 'T' : ' ';
    if (member.Undated()) {
        text += '-';
        return;
    }
    struct tm fields {};
    if (member.unixTime) {
        const auto seconds = static_cast<std::time_t>(*member.unixTime);
        if ((utc ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) != nullptr) {
            AppendTime(text, fields, separator);
            if (iso) AppendOffset(text, utc ? 0 : fields.tm_gmtoff);
            return;
        }
    }
    const size_t start = text.size();
    lzhhost::AppendDosDateTime(text, member.row.dosDateTime);
    text[start + 10] = separator;
    if (!iso) return;
    const std::optional<std::time_t> seconds = DosTimeToSeconds(member.row.dosDateTime, utc);
    if (!seconds) return;
    if (utc || localtime_r(&*seconds, &fields) == nullptr) {
        AppendOffset(text, 0);
        return;
    }
    text.resize(start);
    AppendTime(text, fields, separator);
    AppendOffset(text, fields.tm_gmtoff);
}

std::string ShownTime(const Member& member, bool utc, bool iso) {
    std::string text;
    AppendShownTime(text, member, utc, iso);
    return text;
}

const char* KindName(const Member& member) {
    return member.link ? "link" : member.directory ? "dir" : member.unusable ? "skipped" : "file";
}

std::string Where(const ArchiveView& view, const std::string& shownName) {
    return ShowText(view.path()) + ": " + shownName;
}

std::string Where(const ArchiveView& view, const Member& member) { return Where(view, Shown(member)); }

// `text` as a JSON string, appended to `json`; bytes that are not UTF-8
// become U+FFFD.
void AppendJsonString(std::string& json, const std::string& text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string converted = ascii ? std::string() : ValidUtf8(text);
    json += '"';
    for (char byte : ascii ? text : converted) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json += static_cast<char>(c);
        }
    }
    json += '"';
}

std::string JsonString(const std::string& text) {
    std::string json;
    AppendJsonString(json, text);
    return json;
}

void AppendHex(std::string& text, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        text += digits[c >> 4];
        text += digits[c & 0x0F];
    }
}

// Spaces after what was appended from `start` on, up to `width` bytes.
void PadFrom(std::string& text, size_t start, size_t width) {
    if (text.size() - start < width) text.append(width - (text.size() - start), ' ');
}

void AppendPadded(std::string& text, std::string_view cell, size_t width, bool right) {
    if (right && cell.size() < width) text.append(width - cell.size(), ' ');
    const size_t start = text.size();
    text += cell;
    if (!right) PadFrom(text, start, width);
}

std::string Padded(const std::string& text, size_t width, bool right) {
    std::string padded;
    AppendPadded(padded, text, width, right);
    return padded;
}

// The columns of the short listing: size, modified, system, name.
constexpr size_t kSizeWidth = 10, kModifiedWidth = 19, kSystemWidth = 10;

std::string TableLine(const std::string& size, const std::string& modified, const std::string& type,
                      const std::string& name) {
    std::string line;
    AppendPadded(line, size, kSizeWidth, true);
    line += "  ";
    AppendPadded(line, modified, kModifiedWidth, false);
    line += "  ";
    AppendPadded(line, type, kSystemWidth, false);
    line += "  ";
    return line + name;
}

// A member's line of the short listing, written into `line`.
void MemberLine(std::string& line, const Member& member, bool utc) {
    line.clear();
    char digits[20];
    const char* end = lzhhost::WriteDecimal(digits, member.Size());
    AppendPadded(line, std::string_view(digits, static_cast<size_t>(end - digits)), kSizeWidth, true);
    line += "  ";
    const size_t start = line.size();
    AppendShownTime(line, member, utc, false);
    PadFrom(line, start, kModifiedWidth);
    line += "  ";
    AppendPadded(line, SystemName(member), kSystemWidth, false);
    line += "  ";
    AppendShownName(line, member);
}

// Packed size as a share of the size, as "38.2%"; "-" when there is no size.
std::string Ratio(uint64_t packed, uint64_t size) {
    if (size == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(size));
    return text;
}

// Packed size over size as a JSON number, to four places.
std::string JsonRatio(uint64_t packed, uint64_t size) {
    if (size == 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(packed) / static_cast<double>(size));
    return text;
}

// `value` in base 2^bits, lower-case digits, `digits` of them (enough for 16 bits).
std::string Digits(uint16_t value, unsigned bits, size_t digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (size_t i = digits; i-- > 0; value = static_cast<uint16_t>(value >> bits))
        text[i] = kDigits[value & ((1u << bits) - 1)];
    return text;
}

std::string Hex16(uint16_t value) { return Digits(value, 4, 4); }

std::string Octal(uint16_t value) { return Digits(value, 3, 6); }

// A UNIX mode as ls shows it, "-rwxr-xr-x".
std::string ModeLetters(uint16_t mode) {
    const uint16_t type = mode & 0170000;
    std::string text(1, type == 0040000 ? 'd' : type == 0120000 ? 'l' : '-');
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode >> (8 - bit) & 1) ? letters[bit] : '-';
    return text;
}

// DOS attribute bits as letters: read-only, hidden, system, directory, archive.
std::string AttributeLetters(uint16_t attributes) {
    std::string text;
    const std::pair<uint16_t, char> bits[] = {{0x01, 'r'}, {0x02, 'h'}, {0x04, 's'}, {0x10, 'd'}, {0x20, 'a'}};
    for (const auto& [bit, letter] : bits) text += attributes & bit ? letter : '-';
    return text;
}

std::string Owner(const MemberHeaderInfo& header) {
    if (!header.userName.empty() || !header.groupName.empty())
        return ShowText(header.userName) + "/" + ShowText(header.groupName);
    if (header.uid || header.gid)
        return (header.uid ? std::to_string(*header.uid) : "-") + "/" +
               (header.gid ? std::to_string(*header.gid) : "-");
    return "-";
}

// "ok" or "BAD" for the header's own checksum; "-" when it stores none.
std::string HeaderCheckShown(const MemberHeaderInfo& header) {
    if (header.headerChecks.empty()) return "-";
    return header.HeaderIntact() ? "ok" : "BAD";
}

// What a damaged header check says about it.
std::string HeaderDamage(const MemberHeaderInfo& header) {
    for (const MemberHeaderInfo::HeaderCheck& check : header.headerChecks) {
        if (check.stored == check.computed) continue;
        char text[128];
        if (std::string(check.kind) == "sum")
            std::snprintf(text, sizeof text, "damaged header: its checksum does not match (stored %02x, computed %02x)",
                          check.stored, check.computed);
        else
            std::snprintf(text, sizeof text, "damaged header: its CRC-16 does not match (stored %04x, computed %04x)",
                          check.stored, check.computed);
        return text;
    }
    return {};
}

void AppendNumber(std::string& text, uint64_t value) {
    char digits[20];
    text.append(digits, lzhhost::WriteDecimal(digits, value));
}

// A member's JSON object, appended to `json`: every field in the same
// order, null where the listing and the header do not say.
void AppendMemberJson(std::string& json, const Member& member, const Options& options) {
    const MemberHeaderInfo* h = member.header ? &*member.header : nullptr;
    const auto field = [&json](std::string_view name) {
        json += json.back() == '{' ? "\"" : ",\"";
        json += name;
        json += "\":";
    };
    const auto number = [&](std::string_view name, bool present, uint64_t value) {
        field(name);
        if (present)
            AppendNumber(json, value);
        else
            json += "null";
    };
    const auto quoted = [&](std::string_view name, bool present, const auto& append) {
        field(name);
        if (!present) {
            json += "null";
            return;
        }
        json += '"';
        append();
        json += '"';
    };
    const auto string = [&](std::string_view name, bool present, const std::string& text) {
        field(name);
        if (present)
            AppendJsonString(json, text);
        else
            json += "null";
    };
    json += '{';
    string("name", true, OwnName(member).Plain());
    quoted("stored_name_hex", true, [&] { AppendHex(json, h ? h->storedBytes : member.stored); });
    quoted("kind", true, [&] { json += KindName(member); });
    number("size", true, member.Size());
    number("packed_size", h, h ? h->dataBytes : 0);
    field("ratio");
    json += h && member.Size() != 0 ? JsonRatio(h->dataBytes, member.Size()) : "null";
    quoted("modified", !member.Undated(), [&] { AppendShownTime(json, member, options.utc, true); });
    string("os", true, SystemName(member));
    number("os_id", h, h ? h->osId : 0);
    string("method", !member.method.empty(), member.method);
    quoted("crc16", h && h->crc, [&] { json += Hex16(*h->crc); });
    number("header_level", h, h ? h->level : 0);
    quoted("header_check", h && !h->headerChecks.empty(), [&] { json += h->HeaderIntact() ? "ok" : "bad"; });
    number("position", true, member.position);
    number("header_offset", h, h ? static_cast<uint64_t>(h->headerOffset) : 0);
    number("dos_attributes", h && h->dosAttributes, h && h->dosAttributes ? *h->dosAttributes : 0);
    quoted("unix_mode", h && h->unixMode, [&] { json += Octal(*h->unixMode); });
    number("uid", h && h->uid, h && h->uid ? *h->uid : 0);
    number("gid", h && h->gid, h && h->gid ? *h->gid : 0);
    string("user", h && !h->userName.empty(), h ? h->userName : std::string());
    string("group", h && !h->groupName.empty(), h ? h->groupName : std::string());
    if (member.link) string("link_target", true, member.link->second.Plain());
    if (member.unusable) string("error", true, *member.unusable);
    json += '}';
}

// Member objects are written as they arrive; the totals follow them.
void ListJson(ArchiveView& view, const Options& options, Report& report) {
    uint64_t total = 0;
    bool first = true;
    std::string object;  // one member's, its buffer kept from member to member
    report.Write("{\"archive\":" + JsonString(view.path()) + ",\"type\":" + JsonString(view.fileTypeName()) +
                 ",\"offset\":" + std::to_string(view.archiveAt()) +
                 ",\"name_encoding\":" + JsonString(view.nameEncoding()) + ",\"members\":[");
    view.Walk([&](const Member& member) {
        if (!Chosen(member, options, report)) return true;
        if (member.unusable) {
            report.Err(Where(view, member) + ": " + *member.unusable);
            report.Fail(kExitFailed);
        }
        object.clear();
        if (!first) object += ',';
        AppendMemberJson(object, member, options);
        report.Write(object);
        first = false;
        total += member.Size();
        return true;
    });
    std::string json = "],\"total_size\":" + std::to_string(total);
    json += ",\"complete\":" + std::string(view.listingFailure().empty() ? "true" : "false");
    if (!view.listingFailure().empty()) json += ",\"error\":" + JsonString(view.listingFailure());
    report.Out(json + "}");
}

// The long form: every field the header holds.  Widths and alignment of
// every column but the name.
constexpr std::pair<size_t, bool> kColumns[] = {{5, true},   {10, true},  {10, true}, {6, true},   {6, false},
                                                {4, false},  {2, true},   {3, false}, {10, false}, {5, false},
                                                {10, false}, {11, false}, {25, false}};

std::string VerboseLine(const std::vector<std::string>& cells) {
    std::string line;
    line.reserve(160);  // the columns but the name
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i != 0) line += "  ";
        if (i + 1 < cells.size())
            AppendPadded(line, cells[i], kColumns[i].first, kColumns[i].second);
        else
            line += cells[i];
    }
    return line;
}

std::string VerboseRow(const Member& member, const Options& options) {
    const MemberHeaderInfo* h = member.header ? &*member.header : nullptr;
    auto field = [h](auto show) { return h ? show(*h) : std::string("-"); };
    return VerboseLine({
        std::to_string(member.position),
        field([](const MemberHeaderInfo& x) { return std::to_string(x.dataBytes); }),
        std::to_string(member.Size()),
        field([&member](const MemberHeaderInfo& x) { return Ratio(x.dataBytes, member.Size()); }),
        member.method.empty() ? "-" : ShowText(member.method),
        field([](const MemberHeaderInfo& x) { return x.crc ? Hex16(*x.crc) : std::string("-"); }),
        field([](const MemberHeaderInfo& x) { return std::to_string(x.level); }),
        field(HeaderCheckShown),
        SystemName(member),
        field([](const MemberHeaderInfo& x) {
            return x.dosAttributes ? AttributeLetters(*x.dosAttributes) : std::string("-");
        }),
        field([](const MemberHeaderInfo& x) { return x.unixMode ? ModeLetters(*x.unixMode) : std::string("-"); }),
        field(Owner),
        ShownTime(member, options.utc, true),
        Shown(member),
    });
}

void ListTable(ArchiveView& view, const Options& options, Report& report) {
    if (options.archives.size() > 1) report.Out(ShowText(view.path()) + ":");
    const std::vector<std::string> heads = {"#",   "Packed", "Size", "Ratio", "Method", "CRC",      "Lv",
                                            "Hdr", "System", "Attr", "Mode",  "Owner",  "Modified", "Name"};
    std::string rule;
    if (options.verbose) {
        std::vector<std::string> dashes;
        for (const auto& [width, right] : kColumns) dashes.push_back(std::string(width, '-'));
        dashes.push_back("----");
        report.Out(VerboseLine(heads));
        rule = VerboseLine(dashes);
    } else {
        report.Out(TableLine("Size", "Modified", "System", "Name"));
        rule = TableLine("----------", "-------------------", "----------", "----");
    }
    report.Out(rule);
    uint64_t total = 0, packed = 0;
    size_t shown = 0;
    std::string line;  // kept from member to member
    view.Walk([&](const Member& member) {
        if (!Chosen(member, options, report)) return true;
        if (member.unusable) {
            report.Err(Where(view, member) + ": " + *member.unusable);
            report.Fail(kExitFailed);
            return true;
        }
        if (options.verbose) {
            report.Out(VerboseRow(member, options));
        } else {
            MemberLine(line, member, options.utc);
            report.Out(line);
        }
        total += member.Size();
        packed += member.header ? member.header->dataBytes : 0;
        ++shown;
        return true;
    });
    report.Out(rule);
    std::string count = std::to_string(shown) + (shown == 1 ? " member" : " members");
    if (!view.listingFailure().empty()) count += " (listing incomplete)";
    if (options.verbose)
        report.Out(Padded(std::to_string(packed), 17, true) + "  " + Padded(std::to_string(total), 10, true) + "  " +
                   Padded(Ratio(packed, total), 6, true) + "  " + count);
    else
        report.Out(TableLine(std::to_string(total), "", "", count));
    if (options.archives.size() > 1) report.Out("");
    report.listed = true;
    report.listedMembers += shown;
    report.listedBytes += total;
    report.listedPacked += packed;
}

void List(ArchiveView& view, const Options& options, Report& report) {
    if (options.json)
        ListJson(view, options, report);
    else
        ListTable(view, options, report);
}

// Extracts one member into `sink`; answers why it failed, or nothing.
// `writeError`, when given, is where the sink keeps the reason of a failed write.
std::optional<std::string> Deliver(ArchiveView& view, const Member& member, lzhhost::SinkBase& sink,
                                   bool progressAllowed, const int* writeError = nullptr) {
    ProgressBar bar(member.name, member.Size(), progressAllowed);
    lzhhost::ExtractResult result = view.Extract(member, sink, [&bar](uint32_t percent) {
        bar.Show(percent);
        return Interrupted();
    });
    if (Interrupted()) return "cancelled";
    std::optional<std::string> failure = ExtractionFailure(member, result, sink.bytesAccepted());
    if (failure && writeError && *writeError != 0) return "write error: " + std::string(std::strerror(*writeError));
    return failure;
}

void NoteFailure(const std::string& why, Report& report) {
    report.Fail(why == "cancelled" ? InterruptedExitCode() : kExitFailed);
}

void Test(ArchiveView& view, const Options& options, Report& report) {
    size_t tested = 0, failed = 0, skipped = 0;
    view.Walk([&](const Member& found) {
        if (Interrupted()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        std::optional<std::string> failure = member->unusable;
        if (!failure && member->header && !member->header->HeaderIntact()) failure = HeaderDamage(*member->header);
        if (!failure && member->link) {
            report.Info("skipped  " + Shown(*member) + " (symbolic link)");
            ++skipped;
            return true;
        }
        if (!failure && member->directory) return true;  // nothing to check
        if (!failure) {
            lzhhost::NullSink sink;
            failure = Deliver(view, *member, sink, options.jobs <= 1 && !options.quiet);
        }
        ++tested;
        if (failure) {
            ++failed;
            report.Out("FAILED   " + Shown(*member) + ": " + *failure);
            NoteFailure(*failure, report);
        } else {
            report.Info("ok       " + Shown(*member));
        }
        return true;
    });
    std::string summary = ShowText(view.path()) + ": " + std::to_string(tested) + " tested, ";
    const bool incomplete = !view.listingFailure().empty();
    summary += failed ? std::to_string(failed) + " failed"
                      : std::string(tested && !incomplete ? "all ok" : "none failed");
    if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
    if (Interrupted()) summary += ", interrupted";
    if (incomplete) summary += " (listing incomplete)";
    report.Info(summary);
}

void Extract(ArchiveView& view, const Options& options, Report& report) {
    ExtractSettings settings;
    settings.overwrite = options.force;
    settings.restorePermissions = options.restorePermissions;
    settings.unsafeLinks = options.unsafeLinks;
    settings.utc = options.utc;
    settings.dryRun = options.dryRun;
    Extractor extractor(options.directory, settings);
    auto deliver = [&view, &options](const Member& member, lzhhost::SinkBase& sink, const int* writeError) {
        return Deliver(view, member, sink, !options.quiet, writeError);
    };
    bool noticed = false;
    view.Walk([&](const Member& found) {
        if (Interrupted()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        const MemberOutcome outcome = extractor.Extract(*member, deliver);
        if (extractor.strippedSeparators() && !noticed) {
            noticed = true;
            report.Notice(ShowText(view.path()) + ": removing leading '/' from member names");
        }
        for (const std::string& warning : outcome.warnings) report.Err(Where(view, outcome.shownName) + ": " + warning);
        switch (outcome.kind) {
            case MemberOutcome::Kind::Extracted:
                report.Info((options.dryRun ? "would extract " : "extracted ") + outcome.shownName);
                break;
            case MemberOutcome::Kind::Skipped:
                report.Err(Where(view, Shown(*member)) + ": " + outcome.message +
                           (member->link ? " (--unsafe-links creates it)" : ""));
                break;
            case MemberOutcome::Kind::Failed:
                report.Err(Where(view, Shown(*member)) + ": " + outcome.message);
                NoteFailure(outcome.message, report);
                break;
        }
        return true;
    });
    for (const DirectoryFailure& failure : extractor.Finish()) {
        report.Err(Where(view, failure.shownName) + ": " + failure.why);
        report.Fail(kExitFailed);
    }
}

void Cat(ArchiveView& view, const Options& options, Report& report) {
    view.Walk([&](const Member& found) {
        if (Interrupted()) return false;
        if (!Chosen(found, options, report)) return true;
        const Member* member = &found;
        if (member->link) {
            report.Err(Where(view, *member) + ": skipped: a symbolic link has no contents");
            return true;
        }
        if (member->directory) return true;
        if (member->unusable) {
            report.Err(Where(view, *member) + ": " + *member->unusable);
            report.Fail(kExitFailed);
            return true;
        }
        report.Flush();
        lzhhost::DescriptorSink sink(STDOUT_FILENO);
        if (auto failure = Deliver(view, *member, sink, !options.quiet, &sink.writeError)) {
            report.Err(Where(view, *member) + ": " + *failure);
            NoteFailure(*failure, report);
        }
        return true;
    });
}

// A later argument naming an existing file counts as an archive, so a
// member name that happens to be a file here reads as a broken archive; say
// where member names go, unless "--" was used or the name says archive.
std::string ArchiveProblem(const ArchiveError& error, size_t argument, const Options& options) {
    std::string problem = error.what();
    const std::string& path = options.archives[argument];
    if (argument > 0 && !options.dashes && !HasArchiveSuffix(path) && problem == "not an LZH archive")
        problem += " (member names go after --)";
    return problem;
}

const std::string& OpenedPath(const std::string& path, const Options& options) {
    return path == "-" ? options.standardInput : path;
}

void RunOnArchive(size_t argument, const Options& options, const lzhhost::Library& library, Report& report) {
    const std::string& path = options.archives[argument];
    try {
        NameDecoder names(options.encoding);
        ArchiveView view(library, OpenedPath(path, options), names, path, ArchiveView::Streamed{});
        report.patternUsed.assign(options.patterns.size(), false);
        switch (options.command) {
            case Command::List: List(view, options, report); break;
            case Command::Test: Test(view, options, report); break;
            case Command::Extract: Extract(view, options, report); break;
            case Command::Cat: Cat(view, options, report); break;
        }
        if (!view.listingFailure().empty()) {
            report.Err(ShowText(path) + ": " + view.listingFailure());
            report.Fail(kExitFailed);
        }
    } catch (const ArchiveError& error) {
        const std::string problem = ArchiveProblem(error, argument, options);
        report.Err(ShowText(path) + ": " + problem);
        if (options.json) report.Out("{\"archive\":" + JsonString(path) + ",\"error\":" + JsonString(problem) + "}");
        report.Fail(error.exitCode);
    } catch (const std::exception& error) {
        report.Err(ShowText(path) + ": " + error.what());
        report.Fail(kExitUnusable);
    }
    if (report.patternUsed.size() != options.patterns.size()) report.patternUsed.assign(options.patterns.size(), false);
}

// Works through the archives on `jobs` threads and prints each report once
// all before it have printed.
std::vector<Report> RunInParallel(const Options& options, const lzhhost::Library& library) {
    const size_t count = options.archives.size();
    std::vector<Report> reports(count, Report(false, options.quiet));
    std::vector<bool> done(count, false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            RunOnArchive(i, options, library, reports[i]);
            std::lock_guard<std::mutex> lock(mutex);
            done[i] = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(options.jobs, count); ++t) threads.emplace_back(work);
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i]; });
        lock.unlock();
        reports[i].Print();
    }
    for (std::thread& thread : threads) thread.join();
    return reports;
}

// Opens every archive before anything is written, so that a command line
// naming a file that is no archive does no work; answers the exit code.
int CheckArchives(const Options& options) {
    int status = kExitOk;
    for (size_t i = 0; i < options.archives.size(); ++i) {
        try {
            int64_t size = 0;
            Fd file = OpenArchiveFile(OpenedPath(options.archives[i], options), size);
            LocateIn(file.get(), size);
        } catch (const ArchiveError& error) {
            std::fprintf(stderr, "lzh: %s: %s\n", ShowText(options.archives[i]).c_str(),
                         ArchiveProblem(error, i, options).c_str());
            status = std::max(status, error.exitCode);
        }
    }
    return status;
}

// One line for all archives of a table listing.
void PrintGrandTotal(const std::vector<Report>& reports, const Options& options) {
    if (options.command != Command::List || options.json || options.archives.size() < 2) return;
    uint64_t members = 0, bytes = 0, packed = 0;
    size_t archives = 0;
    for (const Report& report : reports) {
        if (!report.listed) continue;
        ++archives;
        members += report.listedMembers, bytes += report.listedBytes, packed += report.listedPacked;
    }
    std::string line = "total: " + std::to_string(archives) + (archives == 1 ? " archive, " : " archives, ") +
                       std::to_string(members) + (members == 1 ? " member, " : " members, ") + std::to_string(bytes) +
                       " bytes";
    if (options.verbose) line += " (" + std::to_string(packed) + " packed, " + Ratio(packed, bytes) + ")";
    Report total(true, false);
    total.Out(line);
    total.Print();
}

}  // namespace

bool HasArchiveSuffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string suffix = path.substr(dot + 1);
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == "lzh" || suffix == "lha" || suffix == "lzs" || suffix == "exe" || suffix == "run";
}

int StandardOutputError() { return outputError; }

int RunCommand(const Options& options, const lzhhost::Library& library) {
    if (options.command == Command::Extract || options.command == Command::Cat) {
        if (int status = CheckArchives(options); status != kExitOk) return status;
    }
    InstallInterruptHandler();
    std::vector<Report> reports;
    const bool parallel = options.jobs > 1 && options.archives.size() > 1 &&
                          (options.command == Command::List || options.command == Command::Test);
    if (parallel) {
        reports = RunInParallel(options, library);
    } else {
        for (size_t i = 0; i < options.archives.size(); ++i) {
            if (Interrupted()) break;
            reports.emplace_back(true, options.quiet);
            RunOnArchive(i, options, library, reports.back());
            reports.back().Print();
        }
    }
    PrintGrandTotal(reports, options);
    int status = kExitOk;
    for (const Report& report : reports) status = std::max(status, report.status);
    for (size_t i = 0; i < options.patterns.size(); ++i) {
        bool used = std::any_of(reports.begin(), reports.end(), [i](const Report& r) { return r.patternUsed[i]; });
        if (!used) {
            std::fprintf(stderr, "lzh: no member matches \"%s\"\n", ShowText(options.patterns[i]).c_str());
            status = std::max(status, kExitFailed);
        }
    }
    if (Interrupted()) status = InterruptedExitCode();
    return status;
}

}  // namespace lzh
