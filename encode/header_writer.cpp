// Member headers, written from the layout of the header grammar.
#include "header_writer.h"

#include <cstring>

#include "../format/crc16.h"
#include "../format/dos_time.h"
#include "../format/layout.h"
#include "../format/path.h"

namespace lzhf {

namespace {

using namespace format;

// Byte 19: levels 0 and 1 keep DOS attributes there, and UNIX archivers
// state "archive" for every entry, directories too (their method says
// what they are); levels 2 and 3 reserve it with the same value.
constexpr uint8_t kAttribute = 0x20;
constexpr uint32_t kBaseSizeLimit = 255;  // levels 0, 1: byte 0 counts the header after byte 1
constexpr uint64_t kNarrowSizeLimit = 0xFFFFFFFFu;
constexpr uint8_t kUnixAreaVersion = 0;

// A text in up to three pieces: a link is stored as "path|target".
struct Pieces {
    std::string_view part[3];
    uint32_t count = 0;

    void Add(std::string_view p) {
        if (!p.empty()) part[count++] = p;
    }
    size_t size() const {
        size_t n = 0;
        for (uint32_t i = 0; i < count; ++i) n += part[i].size();
        return n;
    }
};

// The directory and the file name an entry's stored path splits into at
// its last '/' (a directory's is all directory).  A link's text is
// "path|target", split the same way, as UNIX archivers split it.
void SplitPath(const HeaderEntry& e, Pieces* directory, Pieces* name) {
    if (e.kind == EntryKind::kDirectory) {
        directory->Add(e.path);
        return;
    }
    const bool link = e.kind == EntryKind::kSymlink;
    const size_t inTarget = link ? e.linkTarget.rfind('/') : std::string_view::npos;
    if (inTarget != std::string_view::npos) {
        directory->Add(e.path);
        directory->Add("|");
        directory->Add(e.linkTarget.substr(0, inTarget));
        name->Add(e.linkTarget.substr(inTarget + 1));
        return;
    }
    const size_t inPath = e.path.rfind('/');
    if (inPath != std::string_view::npos) directory->Add(e.path.substr(0, inPath));
    name->Add(inPath == std::string_view::npos ? e.path : e.path.substr(inPath + 1));
    if (link) {
        name->Add("|");
        name->Add(e.linkTarget);
    }
}

bool Holds(const Pieces& text, char c) {
    for (uint32_t i = 0; i < text.count; ++i)
        if (text.part[i].find(c) != std::string_view::npos) return true;
    return false;
}

bool IsSoundPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\0') != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
    return true;
}

// Bytes into the caller's buffer; too many for it marks it full.
struct Out {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t size = 0;
    bool full = false;

    void Put8(uint32_t v) {
        if (size == capacity) {
            full = true;
            return;
        }
        bytes[size++] = static_cast<uint8_t>(v);
    }
    void Put16(uint32_t v) {
        Put8(v);
        Put8(v >> 8);
    }
    void Put32(uint64_t v) {
        Put16(static_cast<uint32_t>(v & 0xFFFF));
        Put16(static_cast<uint32_t>(v >> 16 & 0xFFFF));
    }
    void Put64(uint64_t v) {
        Put32(v & 0xFFFFFFFFu);
        Put32(v >> 32);
    }
    // The pieces, with `slash` for every '/'.
    void PutText(const Pieces& text, uint8_t slash) {
        for (uint32_t i = 0; i < text.count; ++i)
            for (char c : text.part[i]) Put8(c == '/' ? slash : static_cast<uint8_t>(c));
    }
    void Set16(uint32_t at, uint32_t v) {
        if (at + 2 > size) return;
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

// Bytes 2..20: method, sizes, time, attribute, level.
void PutCommon(Out& out, const HeaderEntry& e, uint64_t packed, uint32_t time, uint8_t attribute, uint8_t level) {
    for (uint32_t i = 0; i < kMethodBytes; ++i) out.Put8(static_cast<uint8_t>(e.method[i]));
    out.Put32(packed & kNarrowSizeLimit);
    out.Put32(e.originalSize & kNarrowSizeLimit);
    out.Put32(time);
    out.Put8(attribute);
    out.Put8(level);
}

// Extended headers, each ended by the size of the next; `sizeAt` is where
// the size of the one being written goes.
struct Chain {
    Out& out;
    uint32_t sizeAt;
    uint32_t start = 0;

    void Begin(uint8_t id) {
        start = out.size;
        out.Put8(id);
    }
    // Closes the header begun: its size goes where the last one said, and
    // the next size (0 until another follows) after it.
    void End() {
        out.Set16(sizeAt, out.size - start + 2);
        sizeAt = out.size;
        out.Put16(0);
    }
    void Text(uint8_t id, const Pieces& text, uint8_t slash, bool trailing) {
        Begin(id);
        out.PutText(text, slash);
        if (trailing) out.Put8(slash);
        End();
    }
    void Number(uint8_t id, uint64_t value, uint32_t bytes) {
        Begin(id);
        for (uint32_t i = 0; i < bytes; ++i) out.Put8(static_cast<uint32_t>(value >> (8 * i)));
        End();
    }
};

// What levels 1 and 2 both keep in extended headers.
void PutOwner(Chain& chain, const HeaderEntry& e) {
    if (e.unixMode != 0) chain.Number(kExtUnixMode, e.unixMode, kUnixModeBytes);
    chain.Number(kExtUnixOwner, uint32_t{e.gid} | uint32_t{e.uid} << 16, kUnixOwnerBytes);
    Pieces group, user;
    group.Add(e.groupName);
    user.Add(e.userName);
    if (group.count != 0) chain.Text(kExtGroupName, group, '/', false);
    if (user.count != 0) chain.Text(kExtUserName, user, '/', false);
}

uint8_t ByteSum(const uint8_t* bytes, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

uint32_t Level0(const HeaderEntry& e, Out& out, HeaderError* error) {
    Pieces name;
    name.Add(e.path);
    if (e.kind == EntryKind::kSymlink) {
        name.Add("|");
        name.Add(e.linkTarget);
    }
    const bool directory = e.kind == EntryKind::kDirectory;
    const size_t nameBytes = name.size() + (directory ? 1 : 0);
    constexpr uint32_t kTail = kTailCrc + kUnixAreaBytes;
    if (nameBytes + kTail > kBaseSizeLimit) {
        *error = HeaderError::kPathTooLong;
        return 0;
    }
    out.Put8(static_cast<uint32_t>(nameBytes + kTail));
    out.Put8(0);  // the byte sum, below
    PutCommon(out, e, e.packedSize, e.dosDateTime, kAttribute, 0);
    out.Put8(static_cast<uint32_t>(nameBytes));
    out.PutText(name, kPathSeparator);
    if (directory) out.Put8(kPathSeparator);
    out.Put16(e.dataCrc);
    out.Put8(e.os);
    out.Put8(kUnixAreaVersion);
    out.Put32(e.unixTime);
    out.Put16(e.unixMode);
    out.Put16(e.uid);
    out.Put16(e.gid);
    if (!out.full) out.bytes[kChecksumAt] = ByteSum(out.bytes + kMethodAt, out.size - kMethodAt);
    return out.size;
}

uint32_t Level1(const HeaderEntry& e, Out& out, HeaderError* error) {
    Pieces directory, name;
    SplitPath(e, &directory, &name);
    if (name.size() + kTailLevel1Chain > kBaseSizeLimit || directory.size() + 4 > kLargestHeader) {
        *error = HeaderError::kPathTooLong;
        return 0;
    }
    const auto nameBytes = static_cast<uint32_t>(name.size());
    out.Put8(nameBytes + kTailLevel1Chain);
    out.Put8(0);  // the byte sum, below
    PutCommon(out, e, 0, e.dosDateTime, kAttribute, 1);
    out.Put8(nameBytes);
    out.PutText(name, '/');
    out.Put16(e.dataCrc);
    out.Put8(e.os);
    const uint32_t baseEnd = out.size + 2;
    Chain chain{out, out.size};
    out.Put16(0);
    if (e.codePage != 0) chain.Number(kExtCodePage, e.codePage, kCodePageBytes);
    PutOwner(chain, e);
    if (directory.count != 0) chain.Text(kExtDirectory, directory, kStoredSeparator, true);
    chain.Number(kExtUnixTime, e.unixTime, kUnixTimeBytes);
    // The packed size counts the extended headers.
    const uint64_t packed = e.packedSize + (out.size - baseEnd);
    if (packed > kNarrowSizeLimit) {
        *error = HeaderError::kNeedsLevel2;
        return 0;
    }
    out.Set16(kPackedSizeAt, static_cast<uint32_t>(packed & 0xFFFF));
    out.Set16(kPackedSizeAt + 2, static_cast<uint32_t>(packed >> 16));
    if (!out.full) out.bytes[kChecksumAt] = ByteSum(out.bytes + kMethodAt, baseEnd - kMethodAt);
    return out.size;
}

// `padded`: the CRC's header carries a third byte, as some writers give it.
void PutLevel2(const HeaderEntry& e, const Pieces& directory, const Pieces& name, bool padded, Out& out) {
    out.Put16(0);  // the length, below
    PutCommon(out, e, e.packedSize, e.unixTime, kAttribute, 2);
    out.Put16(e.dataCrc);
    out.Put8(e.os);
    Chain chain{out, out.size};
    out.Put16(0);
    chain.Begin(kExtHeaderCrc);
    const uint32_t crcAt = out.size;
    out.Put16(0);
    if (padded) out.Put8(0);
    chain.End();
    if (e.wideSizes || e.packedSize > kNarrowSizeLimit || e.originalSize > kNarrowSizeLimit) {
        chain.Begin(kExtSizes);
        out.Put64(e.packedSize);
        out.Put64(e.originalSize);
        chain.End();
    }
    if (e.codePage != 0) chain.Number(kExtCodePage, e.codePage, kCodePageBytes);
    PutOwner(chain, e);
    if (directory.count != 0) chain.Text(kExtDirectory, directory, kStoredSeparator, true);
    chain.Text(kExtFileName, name, '/', false);
    if (out.full || out.size > kLargestHeader) return;
    out.Set16(kLevel2LengthAt, out.size);
    out.Set16(crcAt, UpdateCrc16(0, out.bytes, out.size));
}

uint32_t Level2(const HeaderEntry& e, Out& out, HeaderError* error) {
    Pieces directory, name;
    SplitPath(e, &directory, &name);
    PutLevel2(e, directory, name, false, out);
    // A length whose low byte is 0 would read as the end of the archive to
    // readers that take byte 0 alone.
    if (!out.full && (out.size & 0xFF) == 0) {
        out.size = 0;
        PutLevel2(e, directory, name, true, out);
    }
    if (out.size > kLargestHeader) {
        *error = HeaderError::kPathTooLong;
        return 0;
    }
    return out.size;
}

}  // namespace

uint32_t WriteMemberHeader(const HeaderEntry& e, uint8_t level, uint8_t* out, uint32_t capacity, HeaderError* error) {
    *error = HeaderError::kNone;
    if (!IsSoundPath(e.path) || (e.kind == EntryKind::kSymlink && e.linkTarget.empty())) {
        *error = HeaderError::kBadPath;
        return 0;
    }
    if (level < 2 && (e.packedSize > kNarrowSizeLimit || e.originalSize > kNarrowSizeLimit)) {
        *error = HeaderError::kNeedsLevel2;
        return 0;
    }
    Pieces directory, name;
    SplitPath(e, &directory, &name);
    if (level > 0 && Holds(directory, '\xFF')) {
        *error = HeaderError::kBadPath;  // it would split the directory
        return 0;
    }
    Out o{out, capacity};
    uint32_t length = 0;
    if (level == 0) length = Level0(e, o, error);
    if (level == 1) length = Level1(e, o, error);
    if (level == 2) length = Level2(e, o, error);
    if (o.full) {
        // No header is longer than kLargestHeader.
        *error = capacity >= kLargestHeader ? HeaderError::kPathTooLong : HeaderError::kNoRoom;
        return 0;
    }
    return length;
}

}  // namespace lzhf
