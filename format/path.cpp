/*
 * Stores the 8-bit and UTF-16 texts of a header in caller-given buffers and joins them into one
 * path. The Store functions measure the text and judge its last separator on the uncut data, then
 * Keep copies what fits. JoinPath works later from those records alone, picking one directory and
 * one name and writing both through a PathWriter that stops at the capacity. Clear must come
 * between headers, or texts of the last one would still count as present.
 */
#include "path.h"

#include <cstring>

namespace lzhf::format {

namespace {

constexpr uint8_t kSlash = '/';

uint32_t MinOf(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Overwrites whatever the text held, which is how the last of two headers of one kind stands. A
// text without a buffer has capacity 0, so nothing is copied but its size and presence are still
// recorded.
void Keep(StoredText* text, ByteView data) {
    text->present = true;
    text->size = data.size;
    text->kept = MinOf(data.size, text->capacity);
    if (text->kept != 0) std::memcpy(text->bytes, data.bytes, text->kept);
}

// The path being written, cut at its capacity.
struct PathWriter {
    char* path;
    uint32_t capacity;
    uint32_t length = 0;

    void Put(uint8_t byte) {
        if (length < capacity) path[length++] = static_cast<char>(byte == kSlash ? kPathSeparator : byte);
    }
};

void AppendNarrow(PathWriter* out, const StoredText& text, bool directory) {
    const uint32_t room = out->capacity - out->length;
    const uint32_t count = text.textLength < room ? text.textLength : room;
    char* to = out->path + out->length;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t byte = text.bytes[i];
        // 0xFF separates parts only in a directory; in a file name it is an ordinary byte and is
        // copied as it is.
        const bool separator = byte == kSlash || (directory && byte == kStoredSeparator);
        to[i] = static_cast<char>(separator ? kPathSeparator : byte);
    }
    out->length += count;
}

// A UTF-16LE part as UTF-8; a surrogate without its partner becomes
// U+FFFD.  The part ends before the first character that does not fit the
// capacity whole.
void AppendWide(PathWriter* out, const StoredText& text, bool directory) {
    const ByteView units{text.bytes, text.textLength};
    const uint32_t count = text.textLength / 2;
    uint32_t partBytes = 0;
    for (uint32_t i = 0; i < count;) {
        // The raw unit is read before the call below moves i past it.
        const uint32_t unit = units.Le16(2 * i);
        uint32_t c = NextWideCharacter(units, count, &i);
        if (directory && unit == kWideSeparator)
            c = kPathSeparator;
        else if (IsSurrogate(c))
            c = 0xFFFD;
        uint8_t encoded[4];
        const uint32_t n = EncodeUtf8(c, encoded);
        // The part is measured against the whole capacity, not the room left after the directory.
        // Put drops what exceeds that room, so a character can still be cut there: with capacity
        // 10 and 8 bytes written, a three-byte character leaves its first two.
        if (partBytes + n > out->capacity) return;
        partBytes += n;
        for (uint32_t k = 0; k < n; ++k) out->Put(encoded[k]);
    }
}

void AppendPart(PathWriter* out, const StoredText& text, bool wide, bool directory) {
    if (wide)
        AppendWide(out, text, directory);
    else
        AppendNarrow(out, text, directory);
}

}  // namespace

// *at must be below count. A high surrogate that is the last unit, or has no low one after it, is
// returned alone and *at moves by one, so the next unit is still read for itself.
uint32_t NextWideCharacter(ByteView units, uint32_t count, uint32_t* at) {
    const uint32_t i = *at;
    const uint32_t unit = units.Le16(2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
        const uint32_t low = units.Le16(2 * i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            *at = i + 2;
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    *at = i + 1;
    return unit;
}

// The buffer needs room for four bytes. 0x20AC takes the three-byte form, 0xE2 0x82 0xAC.
// Surrogates are not refused here, so AppendWide replaces them first.
uint32_t EncodeUtf8(uint32_t c, uint8_t* out) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | c >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | c >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

bool EndsInSeparator(const char* text, uint32_t length) {
    bool loneSeparator = false;
    for (uint32_t i = 0; i < length;) {
        auto byte = static_cast<uint8_t>(text[i]);
        // A lead byte with nothing after it counts as single, which keeps the step inside the
        // text.
        bool single = (byte >= 0x20 && byte <= 0x7F) || i + 1 == length;
        loneSeparator = single && byte == kPathSeparator;
        i += single ? 1 : 2;
    }
    return loneSeparator;
}

void HeaderTexts::Clear() {
    baseName.Clear();
    fileName.Clear();
    directory.Clear();
    wideFileName.Clear();
    wideDirectory.Clear();
    groupName.Clear();
    userName.Clear();
}

void StoreNarrowText(StoredText* text, ByteView data, bool directory) {
    // Empty data may have no pointer to search, so memchr is skipped for it.
    const void* zero = data.size == 0 ? nullptr : std::memchr(data.bytes, 0, data.size);
    const uint32_t length = zero == nullptr ? data.size
                                            : static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data.bytes);
    auto outright = [directory](uint8_t b) { return b == kSlash || (directory && b == kStoredSeparator); };
    bool ends = false;
    if (length != 0 && outright(data.bytes[length - 1])) {
        ends = true;
    } else if (length != 0 && data.bytes[length - 1] == kPathSeparator) {
        // A 0x5C is a separator only where it stands alone, read by pairs
        // from the last outright separator on.
        uint32_t from = length;
        while (from > 0 && !outright(data.bytes[from - 1])) --from;
        // Pairing restarts after an outright separator. In the directory 'a' 0xFF 0x5C, reading
        // from the start would take 0xFF as a lead byte and 0x5C as its trail; from after the
        // 0xFF, the 0x5C stands alone and ends the text.
        ends = EndsInSeparator(reinterpret_cast<const char*>(data.bytes + from), length - from);
    }
    Keep(text, data);
    text->textLength = MinOf(length, text->kept);
    text->endsInSeparator = ends;
}

void StoreWideText(StoredText* text, ByteView data, bool directory) {
    const uint32_t units = data.size / 2;
    uint32_t count = 0;
    while (count < units && data.Le16(2 * count) != 0) ++count;
    const uint16_t last = count > 0 ? data.Le16(2 * (count - 1)) : uint16_t{0};
    Keep(text, data);
    // Rounding down to even drops half a unit: a buffer of 5 bytes gives at most 4 bytes of text.
    text->textLength = MinOf(2 * count, text->kept & ~1u);
    text->endsInSeparator = (directory && last == kWideSeparator) || last == kSlash || last == kPathSeparator;
}

JoinedPath JoinPath(const HeaderTexts& texts, char* path, uint32_t capacity) {
    // Presence decides, not length: an 8-bit directory that is stored but empty still keeps the
    // UTF-16 one out.
    const bool wideDirectory = !texts.directory.present && texts.wideDirectory.present;
    const StoredText* directory = texts.directory.present ? &texts.directory
                                  : wideDirectory         ? &texts.wideDirectory
                                                          : nullptr;
    // A base-header name gives way to a file name extended header.
    const bool wideFile = !texts.fileName.present && texts.baseName.textLength == 0 && texts.wideFileName.present;
    const StoredText* file = texts.fileName.present ? &texts.fileName
                             : wideFile             ? &texts.wideFileName
                                                    : &texts.baseName;
    const bool hasDirectory = directory != nullptr && directory->textLength > 0;
    PathWriter out{path, capacity};
    if (hasDirectory) {
        AppendPart(&out, *directory, wideDirectory, true);
        if (!directory->endsInSeparator) out.Put(kPathSeparator);
    }
    AppendPart(&out, *file, wideFile, false);
    // A name, when there is one, decides alone; without one, a path made of just a directory names
    // a directory.
    return {out.length, file->textLength > 0 ? file->endsInSeparator : hasDirectory};
}

}  // namespace lzhf::format
