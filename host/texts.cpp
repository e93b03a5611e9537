// Turning what the listing emits back into bytes and readable values.
#include "lzhhost.h"

namespace lzhhost {

void AssignStoredBytes(std::string& bytes, const std::vector<uint16_t>& codes) {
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

void AppendDosDateTime(std::string& text, uint32_t dosDateTime) {
    const unsigned date = dosDateTime >> 16;
    const unsigned time = dosDateTime & 0xFFFF;
    char shown[32];
    char* at = WriteDecimal(shown, 1980 + (date >> 9), 4);
    *at++ = '-';
    at = WriteDecimal(at, (date >> 5) & 0x0F, 2);
    *at++ = '-';
    at = WriteDecimal(at, date & 0x1F, 2);
    *at++ = ' ';
    at = WriteDecimal(at, time >> 11, 2);
    *at++ = ':';
    at = WriteDecimal(at, (time >> 5) & 0x3F, 2);
    *at++ = ':';
    at = WriteDecimal(at, uint64_t{time & 0x1F} * 2, 2);
    text.append(shown, at);
}

std::string FormatDosDateTime(uint32_t dosDateTime) {
    std::string text;
    AppendDosDateTime(text, dosDateTime);
    return text;
}

}  // namespace lzhhost
