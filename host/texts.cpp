// Turning what the listing emits back into bytes and readable values.
#include <cstdio>

#include "lzhhost.h"

namespace lzhhost {

std::string StoredBytes(const std::vector<uint16_t>& codes) {
    std::string bytes;
    for (uint16_t code : codes) {
        if (code > 0xFF) bytes.push_back(static_cast<char>(code >> 8));
        bytes.push_back(static_cast<char>(code & 0xFF));
    }
    return bytes;
}

std::string FormatDosDateTime(uint32_t dosDateTime) {
    unsigned date = dosDateTime >> 16;
    unsigned time = dosDateTime & 0xFFFF;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 0x0F,
                  date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return text;
}

}  // namespace lzhhost
