// Member names as the archive stores them, turned into something a person
// can read and a file system can hold.
//
// The listing hands names over as 16-bit codes; StoredBytes() gives back
// the bytes.  Those bytes are UTF-8 when they form valid UTF-8, otherwise
// CP932 (or the encoding the user names); a name that is neither keeps its
// bytes, shown as escapes.  A 0x5C byte that stands alone is
// a directory separator; one that is the second byte of a double-byte
// character is part of that character.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

namespace lzh {

// One character of a decoded name.
struct NameChar {
    std::string utf8;        // the character as UTF-8; the raw byte when undecodable
    std::string shown;       // how it is printed: escaped when it could harm a terminal
    bool separator = false;  // a lone 0x5C
    bool bar = false;        // a lone 0x7C, which splits "link|target"
    bool decoded = true;     // false: a byte the encoding does not know
    bool privateUse = false; // decoded into the private-use area
};

struct DecodedName {
    std::vector<NameChar> chars;

    // Every character as printed, separators as '/'.
    std::string Shown() const;
    // The name as UTF-8, separators as '/', nothing escaped (for matching).
    std::string Plain() const;
    // The characters between separators, as UTF-8 (empty ones kept).
    std::vector<std::string> Components() const;
    bool StartsWithSeparator() const { return !chars.empty() && chars.front().separator; }
    // Splits "link|target" at its first bar; nothing when there is none.
    std::optional<std::pair<DecodedName, DecodedName>> SplitAtBar() const;
};

class NameDecoder {
public:
    // `encoding` overrides the UTF-8-then-CP932 choice.  Throws
    // std::runtime_error when iconv does not know the encoding.
    explicit NameDecoder(std::optional<std::string> encoding);
    ~NameDecoder();
    NameDecoder(const NameDecoder&) = delete;
    NameDecoder& operator=(const NameDecoder&) = delete;

    DecodedName Decode(const std::string& stored);

private:
    // Decodes one character at `at`; answers the bytes it used (0: undecodable).
    size_t DecodeOne(const std::string& stored, size_t at, std::string& utf8);

    bool forced_ = false;
    iconv_t converter_;
};

// Text from outside (a path on the command line, a message) made safe to
// print: valid UTF-8 stays, control characters and stray bytes are escaped.
std::string ShowText(const std::string& text);

// The same text made valid UTF-8 for JSON: stray bytes become U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace lzh
