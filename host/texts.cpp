// Turning what the listing emits back into bytes and readable values.
#include "texts.h"

#include <iterator>

namespace lzhhost {

// Converts character codes to stored bytes and numeric dates to text. The DOS functions unpack a
// 32-bit value and pass its fields to AppendDateTime, which builds the whole text in a local
// buffer before appending it once. WriteDecimal serves the fields too wide for the inline digits.
// No state is kept between calls.
void AssignStoredBytes(std::string& bytes, std::span<const uint16_t> codes) {
    // Sized for the worst case of two bytes per code, then cut to what was written: codes 0x41 and
    // 0x8140 reserve four bytes and keep three, 41 81 40.
    bytes.resize(2 * codes.size());
    char* out = bytes.data();
    for (uint16_t code : codes) {
        if (code > 0xFF) *out++ = static_cast<char>(code >> 8);
        *out++ = static_cast<char>(code & 0xFF);
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
}

std::string StoredBytes(const std::vector<uint16_t>& codes) {
    std::string bytes;
    AssignStoredBytes(bytes, codes);
    return bytes;
}

char* WriteDecimal(char* at, uint64_t value, size_t digits) {
    if (digits == 2 && value < 100) {  // the fields of a date and time
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
        return at + 2;
    }
    // Twenty digits hold the largest 64-bit value; the do-while gives zero its one digit.
    char reversed[20];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; digits > count; --digits) *at++ = '0';
    while (count != 0) *at++ = reversed[--count];
    return at;
}

void AppendDateTime(std::string& text, int64_t year, const uint32_t (&monthToSecond)[5], char separator) {
    // The fields of years 0 to 9999, in range, are written inline: a
    // listing shows a date and time on every line.
    char shown[64];
    char* at = shown;
    if (year >= 0 && year <= 9999) {
        const auto y = static_cast<uint32_t>(year);
        at[0] = static_cast<char>('0' + y / 1000);
        at[1] = static_cast<char>('0' + y / 100 % 10);
        at[2] = static_cast<char>('0' + y / 10 % 10);
        at[3] = static_cast<char>('0' + y % 10);
        at += 4;
    } else {
        if (year < 0) *at++ = '-';
        // Year -5 becomes "-005", year 12345 keeps all five digits.
        at = WriteDecimal(at, static_cast<uint64_t>(year < 0 ? -year : year), year < 0 ? 3 : 4);
    }
    const char before[] = {'-', '-', separator, ':', ':'};
    for (size_t i = 0; i < std::size(before); ++i) {
        *at++ = before[i];
        const uint32_t field = monthToSecond[i];
        // Two inline digits would turn the tens of such a field into a character past '9'.
        if (field >= 100) {
            at = WriteDecimal(at, field, 2);
            continue;
        }
        at[0] = static_cast<char>('0' + field / 10);
        at[1] = static_cast<char>('0' + field % 10);
        at += 2;
    }
    text.append(shown, at);
}

void AppendDosDateTime(std::string& text, uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16;
    const uint32_t time = dosDateTime & 0xFFFF;
    // Seconds are stored halved, so 31 shows as 62. For example, 0x58216000 gives 2024-01-01
    // 12:00:00.
    AppendDateTime(text, 1980 + (date >> 9),
                   {(date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2}, ' ');
}

std::string FormatDosDateTime(uint32_t dosDateTime) {
    std::string text;
    AppendDosDateTime(text, dosDateTime);
    return text;
}

}  // namespace lzhhost
