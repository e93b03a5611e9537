// Names as an archive being written stores them: the file system's names
// (taken as UTF-8) in the encoding chosen for the archive, with the code
// page that tells readers which it is.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>

namespace lzh {

class NameEncoder {
public:
    // "UTF-8" (the default), "CP932" for Japanese Windows tools or
    // "Latin-1" for Amiga ones; the usual other spellings of each are taken
    // too.  Throws std::runtime_error for any other.
    explicit NameEncoder(const std::string& encoding = "UTF-8");
    ~NameEncoder();
    NameEncoder(const NameEncoder&) = delete;
    NameEncoder& operator=(const NameEncoder&) = delete;

    // The stored bytes of `name`, or nothing with *why set when the name
    // cannot be stored in this encoding.
    std::optional<std::string> Encode(const std::string& name, std::string* why);
    // The code page of names Encode made of `name` (0: none is stated, for
    // an ASCII name, and for one that is not valid UTF-8 and is stored as
    // its bytes).
    uint32_t CodePageOf(const std::string& name) const;
    const std::string& name() const { return name_; }

private:
    std::string name_;             // as iconv knows it
    uint32_t codePage_;            // Windows' number for it
    iconv_t converter_ = nullptr;  // none for UTF-8
};

// True when `text` is valid UTF-8.
bool IsValidUtf8(const std::string& text);

}  // namespace lzh
