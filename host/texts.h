// Turning what the listing emits back into bytes and readable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lzhhost {

// The stored bytes behind character codes: a code up to 0xFF is one byte,
// a larger code two bytes, high byte first.
std::string StoredBytes(const std::vector<uint16_t>& codes);
// The same into `bytes`, whose buffer it reuses.
void AssignStoredBytes(std::string& bytes, std::span<const uint16_t> codes);

// A date and time as "YYYY-MM-DD hh:mm:ss" with `separator` between the
// two, appended to `text`: the year in four digits at least (one before
// year 0 as '-' and three), month, day, hours, minutes and seconds in two.
void AppendDateTime(std::string& text, int64_t year, const uint32_t (&monthToSecond)[5], char separator);

// A DOS date/time value as "YYYY-MM-DD hh:mm:ss" (fields as stored, not
// checked for range).
std::string FormatDosDateTime(uint32_t dosDateTime);
// The same appended to `text`.
void AppendDosDateTime(std::string& text, uint32_t dosDateTime);

// Writes `value` in decimal at `at`, zero-filled to at least `digits`
// digits, and answers the end of what it wrote: at most max(20, digits)
// characters.
char* WriteDecimal(char* at, uint64_t value, size_t digits = 1);

}  // namespace lzhhost
