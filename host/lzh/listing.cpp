#include "listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "format/dos_time.h"
#include "texts.h"

namespace lzh {

namespace {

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

// An exact time, in the local zone (or UTC), appended to `text`; `iso`
// gives the JSON form, with the zone's offset.  False when the C library
// cannot read it.
bool AppendExactTime(std::string& text, uint32_t unixTime, bool utc, bool iso) {
    const auto seconds = static_cast<std::time_t>(unixTime);
    struct tm fields {};
    if ((utc ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) == nullptr) return false;
    AppendTime(text, fields, iso ? 'T' : ' ');
    if (iso) AppendOffset(text, utc ? 0 : fields.tm_gmtoff);
    return true;
}

// A DOS date and time in the ISO form, in the local zone with its offset
// where the zone names the moment (or UTC), appended to `text`.
void AppendIsoDosTime(std::string& text, uint32_t dosDateTime, bool utc) {
    const size_t start = text.size();
    lzhhost::AppendDosDateTime(text, dosDateTime);
    text[start + 10] = 'T';
    const std::optional<std::time_t> seconds = DosTimeToSeconds(dosDateTime, utc);
    if (!seconds) return;
    struct tm fields {};
    if (utc || localtime_r(&*seconds, &fields) == nullptr) {
        AppendOffset(text, 0);
        return;
    }
    text.resize(start);
    AppendTime(text, fields, 'T');
    AppendOffset(text, fields.tm_gmtoff);
}

// The last time read in the zone on this thread, as shown, for the next
// member's, which is often the same: reading a time in the zone costs
// more than the rest of a line.  The C library reads the zone again only
// when TZ changes, and so is the time kept.
struct ZonedTime {
    bool exact = false;  // a UNIX time, else a DOS date and time
    uint32_t value = 0;
    bool utc = false, iso = false;
    bool zoneSet = false;
    std::string zone;  // TZ then
    bool shownOk = false;
    std::string shown;

    bool Is(bool exactTime, uint32_t time, bool inUtc, bool isoForm, const char* tz) const {
        return exact == exactTime && value == time && utc == inUtc && iso == isoForm && zoneSet == (tz != nullptr) &&
               (tz == nullptr || zone == tz);
    }
};

// Appends the time as `append` shows it, or as the last one was where it
// is the same; answers what `append` answered.
template <typename Append>
bool AppendZonedTime(std::string& text, bool exact, uint32_t value, bool utc, bool iso, const Append& append) {
    thread_local std::optional<ZonedTime> last;
    const char* zone = std::getenv("TZ");
    if (last && last->Is(exact, value, utc, iso, zone)) {
        text += last->shown;
        return last->shownOk;
    }
    if (!last) last.emplace();
    const size_t start = text.size();
    const bool ok = append();
    last->exact = exact;
    last->value = value;
    last->utc = utc;
    last->iso = iso;
    last->zoneSet = zone != nullptr;
    last->zone = zone != nullptr ? zone : "";
    last->shownOk = ok;
    last->shown.assign(text, start);
    return ok;
}

std::string ShownTime(const Member& member, bool utc, bool iso) {
    std::string text;
    AppendShownTime(text, member, utc, iso);
    return text;
}

const char* KindName(const Member& member) {
    return member.link ? "link" : member.directory ? "dir" : member.unusable ? "skipped" : "file";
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
    line += name;
    return line;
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

void AppendNumber(std::string& text, uint64_t value) {
    char digits[20];
    text.append(digits, lzhhost::WriteDecimal(digits, value));
}


// The long form: every field the header holds.  Widths and alignment of
// every column but the name.
constexpr std::pair<size_t, bool> kColumns[] = {{5, true},   {10, true},  {10, true}, {6, true},   {6, false},
                                                {4, false},  {2, true},   {3, false}, {10, false}, {5, false},
                                                {10, false}, {11, false}, {25, false}};

// Where the long form's name starts: every column before it and the two
// spaces after each.
constexpr size_t kVerboseNameColumn = [] {
    size_t width = 0;
    for (const auto& [columnWidth, right] : kColumns) width += columnWidth + 2;
    return width;
}();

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

std::string VerboseRow(const Member& member, bool utc) {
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
        ShownTime(member, utc, true),
        ShownName(member),
    });
}

}  // namespace

bool Dated(const Member& member) {
    if (member.unixTime) return true;
    // Month 0, February 30th and the like name no moment at all.
    return !member.Undated() && lzhf::format::IsValidDosDateTime(member.row.dosDateTime);
}

const DecodedName& OwnName(const Member& member) { return member.link ? member.link->first : member.name; }

// When the member was modified, as the listing shows it: an exact time in
// the local zone (or UTC), a DOS date and time as stored, for both of
// which are local time already (or UTC).  `iso` adds the zone's offset
// where the instant is known.
void AppendShownTime(std::string& text, const Member& member, bool utc, bool iso) {
    if (!Dated(member)) {
        text += '-';
        return;
    }
    if (member.unixTime) {
        const uint32_t unixTime = *member.unixTime;
        if (AppendZonedTime(text, true, unixTime, utc, iso, [&] { return AppendExactTime(text, unixTime, utc, iso); }))
            return;
    }
    const uint32_t dos = member.row.dosDateTime;
    if (iso) {
        AppendZonedTime(text, false, dos, utc, iso, [&] {
            AppendIsoDosTime(text, dos, utc);
            return true;
        });
        return;
    }
    const size_t start = text.size();
    lzhhost::AppendDosDateTime(text, dos);
    text[start + 10] = ' ';
}

void AppendListedName(std::string& text, const Member& member, bool shown) {
    const DecodedName& name = OwnName(member);
    if (shown)
        name.AppendShown(text);
    else
        text += name.Plain();
    if (member.directory && !text.empty() && text.back() != '/') text += '/';
}

std::string Ratio(uint64_t packed, uint64_t size) {
    if (size == 0) return "-";
    const double percent = 100.0 * static_cast<double>(packed) / static_cast<double>(size);
    // As "%.1f" rounds it, to the nearer tenth and a tie to the even one,
    // but without printf, which costs more than the rest of a long
    // listing's line: a long double's 64-bit mantissa holds a double's
    // tenths exactly.  A share of a billion percent or more goes to
    // printf, which cuts it to the 15 characters it always had.
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        if (percent < 1e9) {
            const long double tenths = static_cast<long double>(percent) * 10;
            const long double whole = std::floor(tenths);
            auto count = static_cast<uint64_t>(whole);
            if (tenths - whole > 0.5L || (tenths - whole == 0.5L && count % 2 == 1)) ++count;
            char text[16];
            char* end = lzhhost::WriteDecimal(text, count / 10);
            *end++ = '.';
            *end++ = static_cast<char>('0' + count % 10);
            *end++ = '%';
            return std::string(text, end);
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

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

void AppendMemberJson(std::string& json, const Member& member, bool utc) {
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
    quoted("modified", Dated(member), [&] { AppendShownTime(json, member, utc, true); });
    string("os", true, SystemName(member));
    number("os_id", h, h ? h->osId : 0);
    string("method", !member.method.empty(), member.method);
    quoted("crc16", h && h->crc, [&] { json += Hex16(*h->crc); });
    number("header_level", h, h ? h->level : 0);
    quoted("header_check", h && !h->headerChecks.empty(), [&] { json += h->HeaderIntact() ? "ok" : "bad"; });
    number("position", true, member.position);
    number("header_offset", h, h ? static_cast<uint64_t>(h->headerOffset) : 0);
    field("recovered");
    json += member.damageBefore ? "true" : "false";
    number("damage_offset", member.damageBefore.has_value(), static_cast<uint64_t>(member.damageBefore.value_or(0)));
    number("dos_attributes", h && h->dosAttributes, h && h->dosAttributes ? *h->dosAttributes : 0);
    quoted("unix_mode", h && h->unixMode, [&] { json += Octal(*h->unixMode); });
    number("uid", h && h->uid, h && h->uid ? *h->uid : 0);
    number("gid", h && h->gid, h && h->gid ? *h->gid : 0);
    string("user", h && !h->userName.empty(), h ? h->userName : std::string());
    string("group", h && !h->groupName.empty(), h ? h->groupName : std::string());
    string("comment", !member.comment.empty(), member.comment);
    if (member.link) string("link_target", true, member.link->second.Plain());
    if (member.unusable) string("error", true, *member.unusable);
    json += '}';
}

std::string JsonArchiveHead(ArchiveView& view) {
    // Bytes before the archive that are no program's stub are skipped, and said so.
    const std::string skipped =
        view.skippedBytes() == 0 ? ""
                                 : ",\"skipped\":{\"offset\":0,\"bytes\":" + std::to_string(view.skippedBytes()) + "}";
    return "{\"schema\":" + std::to_string(kJsonSchema) + ",\"archive\":" + JsonString(view.path()) +
           ",\"type\":" + JsonString(view.fileTypeName()) + ",\"offset\":" + std::to_string(view.archiveAt()) +
           skipped + ",\"name_encoding\":" + JsonString(view.nameEncoding()) + ",\"members\":[";
}

std::string JsonArchiveTail(uint64_t totalSize, const ArchiveView& view) {
    std::string json = "],\"total_size\":" + std::to_string(totalSize);
    json += ",\"complete\":" + std::string(view.Complete() ? "true" : "false");
    const std::vector<DamagedRegion>& regions = view.damagedRegions();
    // The first thing that kept the listing from being whole.
    const std::string& error = !regions.empty() ? regions.front().message : view.listingFailure();
    if (!error.empty()) json += ",\"error\":" + JsonString(error);
    json += ",\"damaged_regions\":[";
    for (const DamagedRegion& region : regions) {
        if (&region != regions.data()) json += ',';
        json += "{\"offset\":" + std::to_string(region.offset) + ",\"size\":" + std::to_string(region.size) +
                ",\"resumed_at\":" + (region.resumedAt ? std::to_string(*region.resumedAt) : "null") +
                ",\"after_end\":" + (region.afterEnd ? "true" : "false") +
                ",\"message\":" + JsonString(region.message) + "}";
    }
    return json + "]}";
}

std::string JsonArchiveError(const std::string& path, const std::string& problem) {
    return "{\"schema\":" + std::to_string(kJsonSchema) + ",\"archive\":" + JsonString(path) +
           ",\"error\":" + JsonString(problem) + "}";
}

const std::string& TableHeading(bool verbose) {
    static const std::string shortForm = TableLine("Size", "Modified", "System", "Name");
    static const std::string longForm = VerboseLine({"#", "Packed", "Size", "Ratio", "Method", "CRC", "Lv", "Hdr",
                                                     "System", "Attr", "Mode", "Owner", "Modified", "Name"});
    return verbose ? longForm : shortForm;
}

const std::string& TableRule(bool verbose) {
    static const std::string shortForm = TableLine("----------", "-------------------", "----------", "----");
    static const std::string longForm = [] {
        std::vector<std::string> dashes;
        for (const auto& [width, right] : kColumns) dashes.push_back(std::string(width, '-'));
        dashes.push_back("----");
        return VerboseLine(dashes);
    }();
    return verbose ? longForm : shortForm;
}

void MemberLine(std::string& line, const Member& member, bool verbose, bool utc) {
    if (verbose) {
        line = VerboseRow(member, utc);
        // A file comment goes on a line of its own under the name.
        if (!member.comment.empty())
            line += "\n" + std::string(kVerboseNameColumn, ' ') + ": " + ShowText(member.comment);
        return;
    }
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

std::string TotalLine(bool verbose, uint64_t packed, uint64_t total, const std::string& count) {
    if (!verbose) return TableLine(std::to_string(total), "", "", count);
    return Padded(std::to_string(packed), 17, true) + "  " + Padded(std::to_string(total), 10, true) + "  " +
           Padded(Ratio(packed, total), 6, true) + "  " + count;
}

}  // namespace lzh
