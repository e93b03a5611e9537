// Decoding stored member names character by character, so that a separator
// byte inside a double-byte character is never taken for a separator.
#include "names.h"

#include "format/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace lzh {

namespace {

constexpr unsigned char kBarByte = 0x7C;
// Longest byte sequence tried for one character of a legacy encoding.
constexpr size_t kLongestLegacyChar = 8;
constexpr uint32_t kUtf8CodePage = 65001;
// DecodeAs compares with this exact spelling and maps such bytes to code points itself. Another
// spelling of the same encoding, given by the user, goes through iconv instead.
const std::string kLatin1 = "ISO-8859-1";
// iconv_open's failure value, as iconv defines it.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

// The constructor's arguments are evaluated before it copies, so `bytes` is filled by the time the
// string reads it. No code point takes more than four bytes.
std::string Utf8Of(uint32_t codePoint) {
    uint8_t bytes[4];
    return std::string(reinterpret_cast<const char*>(bytes), lzhf::format::EncodeUtf8(codePoint, bytes));
}


bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 character at `at`, and its code point; 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t Utf8CharAt(std::string_view text, size_t at, uint32_t& codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const size_t left = text.size() - at;
    // `at` must lie inside the text, because this byte is read before `left` is checked.
    unsigned char first = byte(0);
    size_t length;
    uint32_t minimum;
    if (first < 0x80) {
        codePoint = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        // `minimum` is the smallest code point that needs this length. Bytes C0 80 pass the bit
        // tests but give 0, below 0x80, and are refused at the end as overlong.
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
        // Each continuation byte adds six bits: E3 82 BD goes 0x3, then 0xC2, then 0x30BD.
        // `codePoint` is overwritten even when the answer turns out to be 0, so callers must go by
        // the length.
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
std::string ShowCodePoint(uint32_t codePoint, std::string_view utf8) {
    if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F)) return HexEscape(codePoint);
    // A backslash is doubled so that a name holding the four characters \x1B cannot be mistaken
    // for an escaped control character.
    if (codePoint == '\\') return "\\\\";
    if ((codePoint >= 0x200E && codePoint <= 0x200F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
        (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        char text[16];
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(codePoint));
        return text;
    }
    return std::string(utf8);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of the CAP escape ":xx" at `at`; -1 when there is none.
int CapEscapeAt(const std::string& stored, size_t at) {
    // Both digits must lie inside the name. In "a:8" the colon is at 1, and 1 + 2 reaches the size
    // 3, so it is no escape.
    if (stored[at] != ':' || at + 2 >= stored.size()) return -1;
    const int high = HexValue(stored[at + 1]), low = HexValue(stored[at + 2]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// True when `stored` can be a name in the CAP form: ASCII, every ':' the
// start of an escape.  `high` is set when an escape stands for a byte
// above 0x7F.
bool InCapForm(const std::string& stored, bool& high) {
    for (size_t at = 0; at < stored.size(); ++at) {
        if (static_cast<unsigned char>(stored[at]) >= 0x80) return false;
        if (stored[at] != ':') continue;
        const int byte = CapEscapeAt(stored, at);
        if (byte < 0) return false;
        // `high` is only ever turned on here, and may already be on when a later character makes
        // the answer false. It means something only together with a true answer.
        high = high || byte >= 0x80;
        // The loop's own step passes the colon, and this passes the two digits.
        at += 2;
    }
    return true;
}

// The bytes a name in the CAP form stands for.
std::string Uncapped(const std::string& stored) {
    // ":83:5C" becomes the two bytes 83 5C, which a decoder can then read as one double-byte
    // character. A colon that starts no valid escape is kept as it stands.
    std::string bytes;
    bytes.reserve(stored.size());
    for (size_t at = 0; at < stored.size(); ++at) {
        const int byte = CapEscapeAt(stored, at);
        if (byte < 0) {
            bytes += stored[at];
        } else {
            bytes += static_cast<char>(byte);
            at += 2;
        }
    }
    return bytes;
}

bool IsPrintableAscii(const std::string& stored) {
    // This holds whether char is signed or not: a byte from 0x80 up is either negative, and so
    // below 0x20, or above 0x7E.
    return std::all_of(stored.begin(), stored.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// True when `encoding` names the CAP form, alone or before ":NAME".
bool NamesCap(const std::string& encoding) {
    // After the three letters only the end or a colon may follow, so an encoding whose name merely
    // begins with them is left to iconv.
    if (encoding.size() < 3 || (encoding.size() > 3 && encoding[3] != ':')) return false;
    for (size_t i = 0; i < 3; ++i)
        if ((encoding[i] | 0x20) != "cap"[i]) return false;
    return true;
}

// Adds the character of `length` stored bytes at `at` that decoded to
// `utf8`; 0 bytes: undecodable.
void AddDecoded(DecodedName& name, const std::string& stored, size_t at, size_t length, const std::string& utf8) {
    NameChar c;
    if (length == 0) {  // undecodable: keep the byte, show its value
        // The raw byte goes into the name's text, so Plain and Components give it back unchanged.
        // The text as a whole is then not valid UTF-8.
        c.decoded = false;
        name.Add(std::string_view(stored).substr(at, 1), c);
        return;
    }
    if (length == 1) {
        // Only a character stored as one byte can be a separator or a bar. CP932 stores a katakana
        // letter as 83 7C, whose second byte equals the bar's and must not split the name.
        c.separator = static_cast<unsigned char>(stored[at]) == lzhf::format::kPathSeparator;
        c.bar = static_cast<unsigned char>(stored[at]) == kBarByte;
    }
    uint32_t codePoint = 0;
    // Only the first code point is looked at, though one stored character may decode to several.
    // `utf8` must not be empty here.
    Utf8CharAt(utf8, 0, codePoint);
    c.privateUse = codePoint >= 0xE000 && codePoint <= 0xF8FF;
    name.Add(utf8, c);
}

}  // namespace

std::string DecodedName::Shown(const NameChar& c) const {
    const std::string_view utf8 = Utf8(c);
    if (utf8.empty()) return {};
    // A stored byte that did not decode shows its own value. The replacement character DecodeUtf16
    // puts in for a lone surrogate is three bytes long, so it passes on to be shown as itself.
    if (!c.decoded && utf8.size() == 1) return HexEscape(static_cast<unsigned char>(utf8[0]));
    uint32_t codePoint = 0;
    if (Utf8CharAt(utf8, 0, codePoint) == utf8.size()) return ShowCodePoint(codePoint, utf8);
    // A character that decoded to more than one code point comes here, and ShowText escapes the
    // code points one by one.
    return ShowText(std::string(utf8));
}

void DecodedName::Add(std::string_view utf8, NameChar c) {
    // Whatever offsets `c` came with are replaced by its place in this name's text. That lets
    // Slice and Append pass on characters of another name with their flags intact.
    c.from = static_cast<uint32_t>(text.size());
    text += utf8;
    c.end = static_cast<uint32_t>(text.size());
    chars.push_back(c);
}

void DecodedName::Clear() {
    text.clear();
    chars.clear();
}

DecodedName DecodedName::Slice(size_t from, size_t to) const {
    DecodedName part;
    for (size_t i = from; i < to; ++i) part.Add(Utf8(chars[i]), chars[i]);
    return part;
}

// `other` must be a different object: Add grows the very vector this loop walks.
void DecodedName::Append(const DecodedName& other) {
    for (const NameChar& c : other.chars) Add(other.Utf8(c), c);
}

std::string DecodedName::Shown() const {
    std::string shown;
    AppendShown(shown);
    return shown;
}

void DecodedName::AppendShown(std::string& shown) const {
    // A separator, and printable ASCII but the backslash, shows as one byte
    // and is one byte of text or more: each goes straight into room made
    // for the rest of the text.  Anything else is shown by Shown(c).
    size_t at = shown.size();
    // The room made is exact as long as each character shows as one byte, and the resize at the
    // end cuts what was not used.
    shown.resize(at + text.size());
    for (const NameChar& c : chars) {
        const char first = text[c.from];
        if (c.separator) {
            shown[at++] = '/';
        } else if (c.end - c.from == 1 && first >= 0x20 && first < 0x7F && first != '\\') {
            shown[at++] = first;
        } else {
            shown.resize(at);
            shown += Shown(c);
            at = shown.size();
            // What is left to show needs at least the text after this character. For "a", ESC, "b"
            // the size starts at 3, is cut to 1, grows to 5 with the escape \x1B, and becomes 5 +
            // 3 - 2 = 6, leaving one byte for "b".
            shown.resize(at + text.size() - c.end);
        }
    }
    shown.resize(at);
}

std::string DecodedName::Plain() const {
    std::string plain;
    for (const NameChar& c : chars) {
        if (c.separator)
            plain += '/';
        else
            plain += Utf8(c);
    }
    return plain;
}

std::vector<std::string> DecodedName::Components() const {
    // There is at least one part, so an empty name gives one empty component. A leading, doubled
    // or trailing separator gives an empty component as well.
    std::vector<std::string> parts(1);
    for (const NameChar& c : chars) {
        if (c.separator)
            parts.emplace_back();
        else
            parts.back() += Utf8(c);
    }
    return parts;
}

std::optional<std::pair<DecodedName, DecodedName>> DecodedName::SplitAtBar() const {
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!chars[i].bar) continue;
        // The first bar splits and belongs to neither half. Later bars stay in the second half.
        return std::make_pair(Slice(0, i), Slice(i + 1, chars.size()));
    }
    return std::nullopt;
}

NameDecoder::NameDecoder(std::optional<std::string> encoding) {
    if (!encoding) return;
    std::string named = *encoding;
    if (NamesCap(named)) {
        cap_ = capGiven_ = true;
        // "CAP:EUC-JP" loses four characters and leaves "EUC-JP". "CAP" and "CAP:" both leave
        // nothing, which asks for the escapes but not for an encoding.
        named.erase(0, named.size() > 3 ? 4 : 3);
        shownEncoding_ = "CAP:" + encoding_;
        if (named.empty()) return;  // the bytes' encoding is still chosen
    }
    // From here on Consider, Choose and Forget do nothing, and Decode ignores the code page a
    // header states.
    forced_ = true;
    encoding_ = named;
    shownEncoding_ = (cap_ ? "CAP:" : "") + encoding_;
    if (encoding_ == "UTF-8") return;
    // Opening the converter now turns an unknown name into an error at once, rather than into
    // names full of escapes later.
    if (Converter(encoding_) == kNoConverter)
        throw std::runtime_error("unknown name encoding \"" + ShowText(*encoding) +
                                 "\"; try UTF-8, CP932 (Shift_JIS), EUC-JP, ISO-8859-1 (Latin-1), CP437, CP850, "
                                 "CP1252, GBK, BIG5, EUC-KR, CAP (\":xx\" names), or any other name \"iconv --list\" "
                                 "shows");
}

NameDecoder::~NameDecoder() {
    for (auto& [name, converter] : converters_)
        if (converter != kNoConverter) iconv_close(converter);
}

iconv_t NameDecoder::Converter(const std::string& encoding) {
    for (auto& [name, converter] : converters_)
        if (name == encoding) return converter;
    // A failed open is remembered too, so an encoding iconv does not know is asked for only once.
    // The destructor must therefore skip such entries.
    converters_.emplace_back(encoding, iconv_open("UTF-8", encoding.c_str()));
    return converters_.back().second;
}

size_t NameDecoder::DecodeOne(iconv_t converter, const std::string& stored, size_t at, std::string& utf8) {
    const size_t left = stored.size() - at;
    // Lengths are tried from the shortest up. For CP932's 83 5C the first byte alone is
    // incomplete, and both together give U+30BD, so the backslash byte is used up inside the
    // character.
    for (size_t length = 1; length <= left && length <= kLongestLegacyChar; ++length) {
        // The failed shorter try may have left the converter in the middle of something, so each
        // try starts from its initial state.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char output[32];
        char* in = const_cast<char*>(stored.data() + at);
        size_t inLeft = length;
        char* out = output;
        size_t outLeft = sizeof output;
        size_t answer = iconv(converter, &in, &inLeft, &out, &outLeft);
        // EINVAL means the input ends inside a character, so one more byte may complete it. After
        // any other error more bytes would not help.
        if (answer == static_cast<size_t>(-1) && errno != EINVAL) return 0;
        // Input that is accepted without giving output, such as a shift sequence, is not yet a
        // character, and the next byte is tried with it.
        if (answer != static_cast<size_t>(-1) && inLeft == 0 && out != output) {
            utf8.assign(output, out);
            return length;
        }
    }
    return 0;
}

void NameDecoder::DecodeAs(const std::string& stored, const std::string& encoding, DecodedName& name) {
    const bool utf8 = encoding == "UTF-8";
    const bool latin1 = encoding == kLatin1;
    // With no converter for a legacy encoding, every byte from 0x80 up is added as undecodable.
    // ASCII bytes are still read as themselves.
    iconv_t converter = utf8 || latin1 ? kNoConverter : Converter(encoding);
    // The name's buffers, those of the name before, serve again.
    name.Clear();
    for (size_t at = 0; at < stored.size();) {
        const auto byte = static_cast<unsigned char>(stored[at]);
        if (byte < 0x80) {
            // The common case: a run of ASCII, each byte a character of its own.
            size_t end = at + 1;
            while (end < stored.size() && static_cast<unsigned char>(stored[end]) < 0x80) ++end;
            auto from = static_cast<uint32_t>(name.text.size());
            name.text.append(stored, at, end - at);
            const size_t count = name.chars.size();
            // All the run's entries are made at once and then filled in place, which spares an Add
            // for each byte.
            name.chars.resize(count + (end - at));
            NameChar* c = name.chars.data() + count;
            for (; at < end; ++at, ++from) {
                const auto ascii = static_cast<unsigned char>(stored[at]);
                *c++ = {from, from + 1, ascii == lzhf::format::kPathSeparator, ascii == kBarByte, true, false};
            }
            continue;
        }
        std::string text;
        size_t length = 0;
        uint32_t ignored;
        if (utf8) {
            length = Utf8CharAt(stored, at, ignored);
            text = stored.substr(at, length);
        } else if (latin1) {
            length = 1;
            text = Utf8Of(byte);
        } else if (converter != kNoConverter) {
            length = DecodeOne(converter, stored, at, text);
        }
        AddDecoded(name, stored, at, length, text);
        // An undecodable byte is passed alone, so decoding takes up again at the next byte and the
        // loop always advances.
        at += length == 0 ? 1 : length;
    }
}

bool NameDecoder::AllDecode(const std::vector<std::string>& storedNames, const std::string& encoding) {
    for (const std::string& stored : storedNames) {
        if (encoding == "UTF-8") {
            // Valid UTF-8 is enough here, and private-use characters count only against the other
            // encodings.
            if (!IsValidUtf8(stored)) return false;
            continue;
        }
        DecodedName name;
        DecodeAs(stored, encoding, name);
        // A legacy encoding that yields private-use characters is taken for a wrong guess, even
        // though each byte decoded.
        if (std::any_of(name.chars.begin(), name.chars.end(),
                        [](const NameChar& c) { return !c.decoded || c.privateUse; }))
            return false;
    }
    return true;
}

void NameDecoder::ChooseFor(const std::vector<std::string>& storedNames, uint8_t os) {
    for (const std::string& stored : storedNames) Consider(stored);
    Choose(os);
}

bool NameDecoder::ReadsTheSameInAll(const std::string& stored) {
    // Asked of every name until one needs the choice: most are printable
    // ASCII without a ':', which one look tells.
    bool colon = false;
    for (char c : stored) {
        if (c < 0x20 || c > 0x7E) return false;
        colon = colon || c == ':';
    }
    bool high = false;
    // Escapes matter to the choice only when one stands for a byte above 0x7F: "a:83" needs it,
    // while "a:41" and "a:b" do not.
    return !colon || !(InCapForm(stored, high) && high);
}

void NameDecoder::Narrow(Candidates& candidates, const std::string& stored) {
    // Printable ASCII reads alike in each candidate and can rule none out.
    if (IsPrintableAscii(stored)) return;
    const std::vector<std::string> one{stored};
    // A candidate once ruled out stays out and is not tried again, so the order in which names
    // come does not matter.
    if (candidates.utf8) candidates.utf8 = AllDecode(one, "UTF-8");
    if (candidates.cp932) candidates.cp932 = AllDecode(one, "CP932");
    if (candidates.eucJp) candidates.eucJp = AllDecode(one, "EUC-JP");
}

void NameDecoder::Consider(const std::string& stored) {
    if (forced_) return;
    bool high = false;
    // One name outside the CAP form settles it for the whole set, until Choose or Forget starts
    // afresh.
    couldBeCap_ = couldBeCap_ && InCapForm(stored, high);
    sawHighEscape_ = sawHighEscape_ || high;
    if (capGiven_ || couldBeCap_) Narrow(uncapped_, high ? Uncapped(stored) : stored);
    if (!capGiven_) Narrow(asStored_, stored);
}

// UTF-8 comes first because its byte patterns are strict, and text in another encoding seldom fits
// them by chance. Latin-1 comes last because it accepts any byte, so there is always an answer.
std::string NameDecoder::Pick(const Candidates& candidates, bool western) {
    if (candidates.utf8) return "UTF-8";
    if (candidates.cp932) return "CP932";
    if (!western && candidates.eucJp) return "EUC-JP";
    return kLatin1;
}

void NameDecoder::Choose(uint8_t os) {
    if (forced_) return;
    // Systems whose archivers wrote Western names: Amiga, Atari, Mac OS.
    const bool western = os == 'A' || os == 'a' || os == 'm';
    // Names that only look like the CAP form read as Latin-1 at best.
    cap_ = capGiven_ || (couldBeCap_ && sawHighEscape_ && Pick(uncapped_, western) != kLatin1);
    // The evidence must match how Decode will read the names: the unescaped bytes when the CAP
    // form was chosen, the stored ones otherwise.
    encoding_ = Pick(cap_ ? uncapped_ : asStored_, western);
    shownEncoding_ = (cap_ ? "CAP:" : "") + encoding_;
    // What was gathered is spent, so the next names considered start a choice of their own. The
    // chosen encoding stays in force until then.
    asStored_ = uncapped_ = Candidates{};
    couldBeCap_ = true;
    sawHighEscape_ = false;
}

void NameDecoder::Forget() {
    if (forced_) return;
    // A CAP form the user asked for outlives this, while one that was only guessed does not.
    cap_ = capGiven_;
    encoding_ = "UTF-8";
    shownEncoding_ = (cap_ ? "CAP:" : "") + encoding_;
    asStored_ = uncapped_ = Candidates{};
    couldBeCap_ = true;
    sawHighEscape_ = false;
}

void NameDecoder::Decode(const std::string& stored, std::optional<uint32_t> codePage, DecodedName& name) {
    if (codePage && !forced_) {
        if (*codePage == kUtf8CodePage) return DecodeAs(stored, "UTF-8", name);
        // Code page 932 is asked of iconv as "CP932". When iconv has no such converter, the name
        // is read in the chosen encoding below.
        const std::string named = "CP" + std::to_string(*codePage);
        if (Converter(named) != kNoConverter) return DecodeAs(stored, named, name);
    }
    if (cap_)
        DecodeAs(Uncapped(stored), encoding_, name);
    else
        DecodeAs(stored, encoding_, name);
}

DecodedName DecodeUtf16(const std::string& directory, const std::string& file) {
    DecodedName name;
    auto add = [&name](const std::string& stored, bool isDirectory) {
        const lzhf::format::ByteView units{reinterpret_cast<const uint8_t*>(stored.data()),
                                           static_cast<uint32_t>(stored.size())};
        // Two bytes make a unit, so an odd last byte is left out.
        const uint32_t count = units.size / 2;
        for (uint32_t i = 0; i < count;) {
            // This call moves `i` past what it read, which is why the loop has no step of its own.
            const uint32_t codePoint = lzhf::format::NextWideCharacter(units, count, &i);
            NameChar c;
            if (codePoint == lzhf::format::kWideSeparator || codePoint == '/' ||
                codePoint == lzhf::format::kPathSeparator) {
                c.separator = true;
                name.Add("/", c);
            } else if (lzhf::format::IsSurrogate(codePoint)) {
                c.decoded = false;
                // A surrogate without its partner has no UTF-8 form, so U+FFFD stands in for it
                // and the character is marked undecoded.
                name.Add("\xEF\xBF\xBD", c);
            } else {
                c.bar = codePoint == kBarByte;
                c.privateUse = codePoint >= 0xE000 && codePoint <= 0xF8FF;
                name.Add(Utf8Of(codePoint), c);
            }
        }
        // The directory may be stored without its closing separator, and the file's name would
        // then run into its last part. An empty directory gets none, so the name does not come to
        // look absolute.
        if (isDirectory && !name.chars.empty() && !name.chars.back().separator) {
            NameChar c;
            c.separator = true;
            name.Add("/", c);
        }
    };
    add(directory, true);
    add(file, false);
    return name;
}

// For whole texts, such as those in messages. Unlike in a member's shown name, a backslash stays
// single here, so the result cannot be turned back into the exact bytes.
std::string ShowText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // Printable ASCII shows as itself, a run of it at once.
        size_t plain = at;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F) ++plain;
        shown.append(text, at, plain - at);
        if ((at = plain) == text.size()) break;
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
        // Each bad byte gets its own U+FFFD: E3 81 followed by "a" gives two of them and then the
        // "a", because an unfinished character is passed one byte at a time.
        valid += length == 0 ? std::string("\xEF\xBF\xBD") : text.substr(at, length);
        at += length == 0 ? 1 : length;
    }
    return valid;
}

}  // namespace lzh
