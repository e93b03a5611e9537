// Names and directories as headers store them, and the path they make.
//
// A level-0/1 header has a name field; extended headers add a file name
// (0x01), a directory (0x02, 0xFF between its parts), and the same two in
// UTF-16LE (0x44, 0x45, 0xFFFF between parts).  Where one kind comes twice
// the last stands.  The path is the directory, a separator unless the
// directory ends in one, then the name, with 0x5C between its parts; 8-bit
// parts are preferred and a UTF-16 one, in UTF-8, stands in where no 8-bit
// one of its kind exists.  Whether a path names a directory is decided on
// the whole stored text, before anything is cut to fit a caller's buffer.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace lzhf::format {

inline constexpr uint8_t kPathSeparator = 0x5C;     // between the parts of a joined path
inline constexpr uint8_t kStoredSeparator = 0xFF;   // between the parts of an 8-bit directory
inline constexpr uint16_t kWideSeparator = 0xFFFF;  // between the parts of a UTF-16 directory

// True when the last character of `text`, read by the byte-pair rule of
// 8-bit names (a byte outside 0x20..0x7F leads a two-byte character), is a
// lone 0x5C: in the Shift-JIS character 0x83 0x5C it is a trail byte.
bool EndsInSeparator(const char* text, uint32_t length);

// The character of UTF-16LE `units` (count units) that starts at unit *at,
// and *at moved past it: a surrogate pair makes one code point; a
// surrogate without its partner comes back as it is (0xD800..0xDFFF), for
// the caller to show as it sees fit.
uint32_t NextWideCharacter(ByteView units, uint32_t count, uint32_t* at);

// The UTF-8 form of code point c in out[0..3]; answers its length.
uint32_t EncodeUtf8(uint32_t c, uint8_t* out);

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One text a header stores, kept in the caller's buffer: as many of its
// bytes as `capacity` holds.  A caller that wants only some texts gives the
// others no buffer; they are still known to be present.
struct StoredText {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;        // bytes the header stores (as far as the input holds them)
    uint32_t kept = 0;        // of those, the ones in `bytes`
    uint32_t textLength = 0;  // of those, the text before the first zero (a zero unit for UTF-16)
    bool present = false;
    bool endsInSeparator = false;  // the whole text, uncut, ends in a separator

    // Forgets what the last header stored; the buffer stays.
    void Clear() {
        size = kept = textLength = 0;
        present = endsInSeparator = false;
    }
};

// The texts of one header that the grammar reads.
struct HeaderTexts {
    StoredText baseName;       // the level-0/1 name field, the whole of it
    StoredText fileName;       // 0x01
    StoredText directory;      // 0x02, as stored: 0xFF between parts
    StoredText wideFileName;   // 0x44, UTF-16LE
    StoredText wideDirectory;  // 0x45, UTF-16LE
    StoredText groupName;      // 0x52
    StoredText userName;       // 0x53

    void Clear();
};

// Stores `data` (an 8-bit name or directory, or any other 8-bit text) in
// `text`, and for a name or directory whether it ends in a separator: a
// directory's 0xFF, or a slash, outright; a 0x5C by the byte-pair rule,
// read from the last outright separator on.
void StoreNarrowText(StoredText* text, ByteView data, bool directory);
// Stores UTF-16LE `data`; a directory's 0xFFFF, a slash or a 0x5C as its
// last unit ends it in a separator.
void StoreWideText(StoredText* text, ByteView data, bool directory);

struct JoinedPath {
    uint32_t length;       // bytes written
    bool endsInSeparator;  // the whole path, uncut, names a directory
};

// Writes the path of `texts` into `path`, at most `capacity` bytes, with
// 0x5C for every separator (slashes included).  Each part is cut to
// `capacity` bytes, a UTF-16 part before the first character that does
// not fit whole; the path is then cut to `capacity`.  A caller that wants
// every byte gives a capacity of MostPathBytes.
JoinedPath JoinPath(const HeaderTexts& texts, char* path, uint32_t capacity);

// The most a path joined from parts of `partBytes` stored bytes each can need.
inline constexpr uint32_t MostPathBytes(uint32_t partBytes) { return 2 * (partBytes / 2 * 3) + 1; }

}  // namespace lzhf::format
