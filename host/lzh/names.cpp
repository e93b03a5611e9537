// Decoding stored member names character by character, so that a separator
// byte inside a double-byte character is never taken for a separator.
#include "names.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace lzh {

namespace {

constexpr unsigned char kSeparatorByte = 0x5C;
constexpr unsigned char kBarByte = 0x7C;
// Longest byte sequence tried for one character of a legacy encoding.
constexpr size_t kLongestLegacyChar = 8;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 character at `at`, and its code point; 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t Utf8CharAt(const std::string& text, size_t at, uint32_t& codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const size_t left = text.size() - at;
    unsigned char first = byte(0);
    size_t length;
    uint32_t minimum;
    if (first < 0x80) {
        codePoint = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = first & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if (!IsContinuation(byte(i))) return 0;
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

bool IsValidUtf8(const std::string& text) {
    uint32_t ignored;
    for (size_t at = 0; at < text.size();) {
        size_t length = Utf8CharAt(text, at, ignored);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string HexEscape(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "\\x%02X", value);
    return text;
}

// Characters that move the cursor, ring, change colours (ESC) or reorder
// the text on screen (bidirectional controls) are shown as escapes.
std::string ShowCodePoint(uint32_t codePoint, const std::string& utf8) {
    if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F))
        return HexEscape(codePoint);
    if (codePoint == '\\') return "\\\\";
    if ((codePoint >= 0x200E && codePoint <= 0x200F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
        (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        char text[16];
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(codePoint));
        return text;
    }
    return utf8;
}

NameChar MakeChar(const std::string& stored, size_t at, size_t length, std::string utf8) {
    NameChar c;
    if (length == 0) {  // undecodable: keep the byte, show its value
        c.decoded = false;
        c.utf8 = stored.substr(at, 1);
        c.shown = HexEscape(static_cast<unsigned char>(stored[at]));
        return c;
    }
    if (length == 1) {
        c.separator = static_cast<unsigned char>(stored[at]) == kSeparatorByte;
        c.bar = static_cast<unsigned char>(stored[at]) == kBarByte;
    }
    uint32_t codePoint = 0;
    c.shown = Utf8CharAt(utf8, 0, codePoint) == utf8.size() ? ShowCodePoint(codePoint, utf8) : ShowText(utf8);
    c.privateUse = codePoint >= 0xE000 && codePoint <= 0xF8FF;
    c.utf8 = std::move(utf8);
    return c;
}

}  // namespace

std::string DecodedName::Shown() const {
    std::string text;
    for (const NameChar& c : chars) text += c.separator ? "/" : c.shown;
    return text;
}

std::string DecodedName::Plain() const {
    std::string text;
    for (const NameChar& c : chars) text += c.separator ? "/" : c.utf8;
    return text;
}

std::vector<std::string> DecodedName::Components() const {
    std::vector<std::string> parts(1);
    for (const NameChar& c : chars) {
        if (c.separator)
            parts.emplace_back();
        else
            parts.back() += c.utf8;
    }
    return parts;
}

std::optional<std::pair<DecodedName, DecodedName>> DecodedName::SplitAtBar() const {
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!chars[i].bar) continue;
        DecodedName link, target;
        link.chars.assign(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(i));
        target.chars.assign(chars.begin() + static_cast<std::ptrdiff_t>(i) + 1, chars.end());
        return std::make_pair(std::move(link), std::move(target));
    }
    return std::nullopt;
}

NameDecoder::NameDecoder(std::optional<std::string> encoding) {
    forced_ = encoding.has_value();
    std::string from = encoding.value_or("CP932");
    converter_ = iconv_open("UTF-8", from.c_str());
    if (converter_ == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("unknown name encoding \"" + ShowText(from) + "\"");
}

NameDecoder::~NameDecoder() { iconv_close(converter_); }

size_t NameDecoder::DecodeOne(const std::string& stored, size_t at, std::string& utf8) {
    const size_t left = stored.size() - at;
    for (size_t length = 1; length <= left && length <= kLongestLegacyChar; ++length) {
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char output[32];
        char* in = const_cast<char*>(stored.data() + at);
        size_t inLeft = length;
        char* out = output;
        size_t outLeft = sizeof output;
        size_t answer = iconv(converter_, &in, &inLeft, &out, &outLeft);
        if (answer == static_cast<size_t>(-1) && errno != EINVAL) return 0;
        if (answer != static_cast<size_t>(-1) && inLeft == 0 && out != output) {
            utf8.assign(output, out);
            return length;
        }
    }
    return 0;
}

DecodedName NameDecoder::Decode(const std::string& stored) {
    enum class As { Utf8, Converted, Bytes };
    auto decode = [&](As as) {
        DecodedName name;
        for (size_t at = 0; at < stored.size();) {
            std::string utf8;
            size_t length = 0;
            uint32_t ignored;
            if (as == As::Utf8) {
                length = Utf8CharAt(stored, at, ignored);
                utf8 = stored.substr(at, length);
            } else if (as == As::Converted) {
                length = DecodeOne(stored, at, utf8);
            } else if (static_cast<unsigned char>(stored[at]) < 0x80) {
                length = 1;
                utf8 = stored.substr(at, 1);
            }
            name.chars.push_back(MakeChar(stored, at, length, std::move(utf8)));
            at += length == 0 ? 1 : length;
        }
        return name;
    };
    if (forced_) return decode(As::Converted);
    if (IsValidUtf8(stored)) return decode(As::Utf8);
    DecodedName name = decode(As::Converted);
    // Bytes that CP932 takes only as undecodable or as private-use
    // characters were written in some other encoding: show them as bytes
    // rather than as a plausible-looking wrong name.
    if (std::any_of(name.chars.begin(), name.chars.end(), [](const NameChar& c) { return !c.decoded || c.privateUse; }))
        return decode(As::Bytes);
    return name;
}

std::string ShowText(const std::string& text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        size_t length = Utf8CharAt(text, at, codePoint);
        if (length == 0) {
            shown += HexEscape(static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        std::string utf8 = text.substr(at, length);
        shown += codePoint == '\\' ? utf8 : ShowCodePoint(codePoint, utf8);
        at += length;
    }
    return shown;
}

std::string ValidUtf8(const std::string& text) {
    std::string valid;
    for (size_t at = 0; at < text.size();) {
        uint32_t ignored;
        size_t length = Utf8CharAt(text, at, ignored);
        valid += length == 0 ? std::string("\xEF\xBF\xBD") : text.substr(at, length);
        at += length == 0 ? 1 : length;
    }
    return valid;
}

}  // namespace lzh
