// Member names as the archive stores them, turned into something a person
// can read and a file system can hold.
//
// The listing hands names over as 16-bit codes; StoredBytes() gives back
// the bytes.  One archive's names all decode in one encoding (see
// NameDecoder::ChooseFor); a byte that encoding does not know is kept and
// shown as an escape.  A 0x5C byte that stands alone is
// a directory separator; one that is the second byte of a double-byte
// character is part of that character.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lzh {

// One character of a decoded name: its UTF-8 is text[from, end) of the
// DecodedName that holds it.
struct NameChar {
    uint32_t from = 0, end = 0;  // the character as UTF-8; the raw byte when undecodable
    bool separator = false;      // a lone 0x5C
    bool bar = false;            // a lone 0x7C, which splits "link|target"
    bool decoded = true;         // false: a byte the encoding does not know
    bool privateUse = false;     // decoded into the private-use area
};

struct DecodedName {
    // Every character's UTF-8, one after another: a name's characters
    // share one buffer, which serves name after name.
    std::string text;
    std::vector<NameChar> chars;

    std::string_view Utf8(const NameChar& c) const { return std::string_view(text).substr(c.from, c.end - c.from); }
    // How `c` is printed: escaped when it could harm a terminal.
    std::string Shown(const NameChar& c) const;
    // Adds a character: `c`'s flags, with `utf8` as its text.
    void Add(std::string_view utf8, NameChar c);
    void Clear();
    // Characters [from, to) as a name of their own.
    DecodedName Slice(size_t from, size_t to) const;
    // Adds every character of `other`.
    void Append(const DecodedName& other);

    // Every character as printed, separators as '/'.
    std::string Shown() const;
    // The same appended to `text`.
    void AppendShown(std::string& shown) const;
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
    // `encoding` names the encoding of every stored 8-bit name; without
    // one, ChooseFor picks it per archive.  "cap" names the CAP form, in
    // which every byte above 0x7F is written as ":xx" (two hex digits):
    // the bytes it stands for are then read in the encoding chosen for
    // them, or in NAME for "cap:NAME".  Throws std::runtime_error, listing
    // the usual names, when iconv does not know the encoding.
    explicit NameDecoder(std::optional<std::string> encoding);
    ~NameDecoder();
    NameDecoder(const NameDecoder&) = delete;
    NameDecoder& operator=(const NameDecoder&) = delete;

    // Chooses one encoding for all 8-bit names of an archive, so that its
    // names never decode in different ways: UTF-8 when every name is valid
    // UTF-8, else CP932 when every name is valid CP932, else EUC-JP when
    // every name is valid EUC-JP and `os` (the archive's system byte) is
    // not one of a system that wrote Latin-1, else Latin-1.  Names in the
    // CAP form (every ':' starts a ":xx", and some stand for bytes above
    // 0x7F) are taken for it when the bytes they stand for read as UTF-8,
    // CP932 or EUC-JP by the same rule.  An encoding given to the
    // constructor stays.
    void ChooseFor(const std::vector<std::string>& storedNames, uint8_t os);
    // The same choice made one name at a time: Consider every stored name,
    // then Choose with the archive's system byte.
    void Consider(const std::string& stored);
    // True when `stored` reads the same in every encoding chosen from
    // (printable ASCII, no CAP escape of a byte above 0x7F), so that no
    // choice is needed to decode it.
    static bool ReadsTheSameInAll(const std::string& stored);
    void Choose(uint8_t os);
    // Starts on another archive: what was chosen for the last one, and what
    // its names allowed, is forgotten; the converters opened stay open.
    void Forget();
    // True when the encoding was given, not chosen.
    bool forced() const { return forced_; }
    // The encoding in use, as iconv names it; "CAP:" before it for names
    // in the CAP form.
    const std::string& encoding() const { return shownEncoding_; }

    // Decodes 8-bit stored bytes with the archive's encoding, or with the
    // Windows code page `codePage` that the member names for itself.
    // Writes the name into `name`, whose buffers it reuses.
    void Decode(const std::string& stored, std::optional<uint32_t> codePage, DecodedName& name);

private:
    iconv_t Converter(const std::string& encoding);
    void DecodeAs(const std::string& stored, const std::string& encoding, DecodedName& name);
    // Decodes one character at `at`; answers the bytes it used (0: undecodable).
    size_t DecodeOne(iconv_t converter, const std::string& stored, size_t at, std::string& utf8);
    // True when every name decodes in `encoding` without an unknown or
    // private-use character.
    bool AllDecode(const std::vector<std::string>& storedNames, const std::string& encoding);

    // The encodings that names considered so far still allow.
    struct Candidates {
        bool utf8 = true, cp932 = true, eucJp = true;
    };
    void Narrow(Candidates& candidates, const std::string& stored);
    static std::string Pick(const Candidates& candidates, bool western);

    bool forced_ = false;    // the encoding of the bytes was given
    bool cap_ = false;       // names are in the CAP form
    bool capGiven_ = false;  // and that was given
    Candidates asStored_, uncapped_;
    bool couldBeCap_ = true;          // every ':' so far starts a CAP escape
    bool sawHighEscape_ = false;      // one of them stands for a byte above 0x7F
    std::string encoding_ = "UTF-8";  // of the bytes, with CAP escapes undone
    std::string shownEncoding_ = "UTF-8";
    std::vector<std::pair<std::string, iconv_t>> converters_;
};

// A name stored as UTF-16LE code units: `directory` with 0xFFFF between
// components, then `file`; either may be empty.  A '/', '\\' or 0xFFFF
// separates components, a lone surrogate is an undecodable character.
DecodedName DecodeUtf16(const std::string& directory, const std::string& file);

// Text from outside (a path on the command line, a message) made safe to
// print: valid UTF-8 stays, control characters and stray bytes are escaped.
std::string ShowText(const std::string& text);

// The same text made valid UTF-8 for JSON: stray bytes become U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace lzh
