// Turning what the listing emits back into bytes and readable values.
#include "lzhhost.h"

namespace lzhhost {

void AssignStoredBytes(std::string& bytes, const std::vector<uint16_t>& codes) {
    bytes.clear();
    for (uint16_t code : codes) {
        if (code > 0xFF) bytes.push_back(static_cast<char>(code >> 8));
        bytes.push_back(static_cast<char>(code & 0xFF));
    }
}

std::string StoredBytes(const std::vector<uint16_t>& codes) {
    std::string bytes;
    AssignStoredBytes(bytes, codes);
    return bytes;
}

char* WriteDecimal(char* at, uint64_t value, size_t digits) {
    size_t count = 1;
    for (uint64_t rest = value / 10; rest != 0; rest /= 10) ++count;
    if (count < digits) count = digits;
    char* end = at + count;
    for (char* digit = end; digit != at; value /= 10) *--digit = static_cast<char>('0' + value % 10);
    return end;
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
    at = WriteDecimal(at, (time & 0x1F) * 2, 2);
    text.append(shown, at);
}

std::string FormatDosDateTime(uint32_t dosDateTime) {
    std::string text;
    AppendDosDateTime(text, dosDateTime);
    return text;
}

}  // namespace lzhhost
