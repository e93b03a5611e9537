#include "name_encoding.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace lzh {

namespace {

struct Known {
    const char* spellings[5];
    const char* iconvName;
    uint32_t codePage;
};

// Latin-1 names are marked as Windows' 1252, which reads every byte they
// hold the same way (bytes 0x80 to 0x9F, where the two differ, are C1
// controls, which no name stores).
constexpr Known kKnown[] = {
    {{"utf-8", "utf8", nullptr}, "UTF-8", 65001},
    {{"cp932", "sjis", "shift_jis", "shift-jis", "windows-31j"}, "CP932", 932},
    {{"latin-1", "latin1", "iso-8859-1", "iso8859-1", nullptr}, "ISO-8859-1", 1252},
};

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Length of the UTF-8 sequence a byte starts, 0 for one that starts none.
int SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// True when the name holds a C1 control character (U+0080 to U+009F).
bool HasC1Control(const std::string& utf8) {
    for (size_t i = 0; i + 1 < utf8.size(); ++i)
        if (static_cast<unsigned char>(utf8[i]) == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return true;
    return false;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = SequenceLength(c);
        if (n == 0 || i + static_cast<size_t>(n) > text.size()) return false;
        for (int k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) return false;
        const auto second = static_cast<unsigned char>(n > 1 ? text[i + 1] : 0);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;  // overlong, a surrogate, or past U+10FFFF
        i += static_cast<size_t>(n);
    }
    return true;
}

NameEncoder::NameEncoder(const std::string& encoding) {
    const std::string wanted = Lowered(encoding);
    for (const Known& known : kKnown) {
        for (const char* spelling : known.spellings) {
            if (spelling == nullptr || wanted != spelling) continue;
            name_ = known.iconvName;
            codePage_ = known.codePage;
        }
    }
    if (name_.empty())
        throw std::runtime_error("names can be written in UTF-8, CP932 or Latin-1, not \"" + encoding + "\"");
    if (name_ != "UTF-8") {
        converter_ = iconv_open(name_.c_str(), "UTF-8");
        if (converter_ == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's failure
            converter_ = nullptr;
            throw std::runtime_error("this system cannot convert names to " + name_);
        }
    }
}

NameEncoder::~NameEncoder() {
    if (converter_ != nullptr) iconv_close(converter_);
}

std::optional<std::string> NameEncoder::Encode(const std::string& name, std::string* why) {
    if (name_ == "UTF-8") return name;  // a name of other bytes is kept as it is, and unmarked
    if (!IsValidUtf8(name)) {
        *why = "its name is not UTF-8, so it cannot be converted to " + name_;
        return std::nullopt;
    }
    if (HasC1Control(name)) {
        *why = "its name holds a control character";
        return std::nullopt;
    }
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    std::string out(name.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(name.data());
    size_t inLeft = name.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter_, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) ||
        iconv(converter_, nullptr, nullptr, &to, &outLeft) == static_cast<size_t>(-1)) {
        *why = "its name has a character that " + name_ + " cannot hold";
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

uint32_t NameEncoder::CodePageOf(const std::string& name) const {
    // ASCII reads the same in every code page: it needs none stated.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii || (name_ == "UTF-8" && !IsValidUtf8(name)) ? 0 : codePage_;
}

}  // namespace lzh
