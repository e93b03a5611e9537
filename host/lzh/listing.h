// How lzh shows members: times, the short and the long table, JSON, and
// what a damaged header check says.  Only text is made here; what is shown
// when is the commands' business.
#pragma once

#include <cstdint>
#include <string>

#include "archive_view.h"

namespace lzh {

// What a member is called in patterns and messages: a link by its own name.
const DecodedName& OwnName(const Member& member);

// True when the member has a time to show: an exact one, or a DOS date
// and time that name a real moment.
bool Dated(const Member& member);

// When the member was modified, appended to `text` ("-" when not Dated); `iso` gives the JSON
// form, with the zone's offset where the instant is known.
void AppendShownTime(std::string& text, const Member& member, bool utc, bool iso);

// The member's own name, as `list -1` shows it: a directory's ends in '/'.
// `shown` escapes what could harm a terminal; otherwise it is the plain
// UTF-8 name.
void AppendListedName(std::string& text, const Member& member, bool shown);

// Packed size as a share of the size, as "38.2%"; "-" when there is no size.
std::string Ratio(uint64_t packed, uint64_t size);

// `text` as a JSON string, appended to `json`; bytes that are not UTF-8
// become U+FFFD.
void AppendJsonString(std::string& json, const std::string& text);
std::string JsonString(const std::string& text);

// A member's JSON object, appended to `json`: every field in the same
// order, null where the listing and the header do not say.
void AppendMemberJson(std::string& json, const Member& member, bool utc);

// The version of the JSON documents' layout, in each as "schema".  It
// grows when a field changes its meaning or goes; new fields leave it.
inline constexpr int kJsonSchema = 1;

// The opening of an archive's JSON document, up to its members' array.
std::string JsonArchiveHead(ArchiveView& view);
// The rest of it, after the members: the totals, whether the view read
// the whole archive, and its damaged regions.
std::string JsonArchiveTail(uint64_t totalSize, const ArchiveView& view);

// The document for a file that cannot be listed.
std::string JsonArchiveError(const std::string& path, const std::string& problem);

// The table's heading and the rule under it and above the total; `verbose`
// chooses the long form.
const std::string& TableHeading(bool verbose);
const std::string& TableRule(bool verbose);
// A member's line, written into `line`.
void MemberLine(std::string& line, const Member& member, bool verbose, bool utc);
// The total line: `count` says how many members were shown.
std::string TotalLine(bool verbose, uint64_t packed, uint64_t total, const std::string& count);

}  // namespace lzh
