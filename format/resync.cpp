#include "resync.h"

#include <cstring>

#include "layout.h"

namespace lzhf::format {

namespace {

// The longest header the scan takes for one: the filter's own header
// buffer.  Headers at neighbouring offsets overlap, and a level-1 chain is
// bounded by nothing but the file, so without a bound one offset's test
// could read the rest of the file.
constexpr uint32_t kLongestHeader = 8192;
// The scan reads the file in pieces that hold every header the offsets of
// one piece may start, so that testing an offset reads nothing again.
constexpr uint32_t kPieceOffsets = 16 * 1024;
constexpr uint32_t kPieceBytes = kPieceOffsets + kLongestHeader;
// How much longer than its contents a packed member may be: a compressor
// adds a little to what it cannot pack (archivers store such members as
// they are), and its tables to a short member.
constexpr uint64_t kPackedSlack = 4096;

constexpr uint8_t kNothing = 0;

// Methods whose data is the contents as they are, and the directory entry.
constexpr char kStoredMethods[][kMethodBytes + 1] = {"-lh0-", "-lz4-", "-pm0-", "-lhd-"};

bool IsStoredMethod(const char (&method)[kMethodBytes]) {
    for (const auto& stored : kStoredMethods) {
        uint32_t same = 0;
        while (same < kMethodBytes && method[same] == stored[same]) ++same;
        if (same == kMethodBytes) return true;
    }
    return false;
}

bool IsLowerOrDigit(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The signature, with a method named as archivers name theirs; `bytes`
// holds what the file has from the header's first byte on.
bool MayStartHeader(ByteView bytes) {
    const auto m = [&](uint32_t i) { return bytes.At(kMethodAt + i); };
    const bool family = m(1) == 'l' || (m(1) == 'p' && m(2) == 'm');
    return family && IsLowerOrDigit(m(2)) && IsLowerOrDigit(m(3)) && HasMemberSignature(bytes);
}

bool PlausibleSizes(const HeaderFields& f) {
    if (IsStoredMethod(f.method)) return f.dataSize == f.originalSize;
    return f.dataSize <= f.originalSize || f.dataSize - f.originalSize <= f.originalSize / 8 + kPackedSlack;
}

// Where the member whose header at `offset` reads as `f` ends; UINT64_MAX
// when its data runs past the end of the file.
uint64_t MemberEnd(const FileSource& file, uint64_t offset, const HeaderFields& f) {
    const uint64_t left = file.size - offset;
    if (f.dataOffset > left || f.dataSize > left - f.dataOffset) return UINT64_MAX;
    return offset + f.dataOffset + f.dataSize;
}

// What stands where a member ends: the end of the file (or the member
// runs past it), an end mark, or the start of another header, which need
// not be whole (the damage may go on there), or the file ends before one
// could be told.
bool NextInPlace(const FileSource& file, uint64_t at) {
    if (at >= file.size) return true;
    uint32_t got = 0;
    const uint8_t* bytes = file.read(file.context, at, kLevelBytes, &got);
    if (bytes == nullptr) return false;
    if (got < kLevelBytes || bytes[0] == kEndMark) return true;
    return HasMemberSignature({bytes, got});
}

// Bytes of the file held in memory from `start` on; none beyond them.
struct Held {
    uint64_t start;
    ByteView bytes;
};

const uint8_t* ReadHeld(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
    const auto* held = static_cast<const Held*>(context);
    const uint64_t at = offset - held->start;
    if (offset < held->start || at >= held->bytes.size) {
        *got = 0;
        return &kNothing;
    }
    const ByteView rest = held->bytes.From(static_cast<uint32_t>(at), count);
    *got = rest.size;
    return rest.bytes;
}

// The file as far as a header at `offset` may reach.
struct Clipped {
    const FileSource* file;
    uint64_t end;
};

const uint8_t* ReadClipped(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
    const auto* clipped = static_cast<const Clipped*>(context);
    if (offset >= clipped->end) {
        *got = 0;
        return &kNothing;
    }
    const uint64_t left = clipped->end - offset;
    const FileSource& file = *clipped->file;
    return file.read(file.context, offset, left < count ? static_cast<uint32_t>(left) : count, got);
}

uint64_t HeaderReach(const FileSource& file, uint64_t offset) {
    return file.size - offset > kLongestHeader ? offset + kLongestHeader : file.size;
}

// Where the run of whole headers from `at` stops: at an offset before
// `limit` where no whole header starts (an end mark, say), at `limit`
// itself, or past it; UINT64_MAX when a member's data runs past the end
// of the file.
uint64_t RunStops(const FileSource& file, uint64_t at, uint64_t limit) {
    HeaderFields f;
    while (at < limit) {
        if (!IsWholeHeaderAt(file, at, &f)) return at;
        at = MemberEnd(file, at, f);
    }
    return at;
}

}  // namespace

bool IsResumableHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields) {
    if (offset >= file.size) return false;
    uint32_t got = 0;
    const uint8_t* first = file.read(file.context, offset, kLevelBytes, &got);
    if (first == nullptr || !MayStartHeader({first, got})) return false;
    Clipped clipped{&file, HeaderReach(file, offset)};
    const FileSource near{ReadClipped, &clipped, clipped.end};
    if (!IsWholeHeaderAt(near, offset, fields) || !PlausibleSizes(*fields)) return false;
    return NextInPlace(file, MemberEnd(file, offset, *fields));
}

Resync FindResumableHeader(const FileSource& file, uint64_t from, uint64_t enclosingEnd) {
    HeaderFields f;
    for (uint64_t at = from; at < file.size;) {
        const uint64_t left = file.size - at;
        uint32_t got = 0;
        const uint8_t* bytes = file.read(file.context, at, left < kPieceBytes ? uint32_t(left) : kPieceBytes, &got);
        if (bytes == nullptr || got == 0) break;
        Held held{at, {bytes, got}};
        // The offsets whose headers this piece holds whole, as far as the
        // file does; the piece's last ones are tested with the next.
        const uint32_t tested = got == left ? got : got > kLongestHeader ? got - kLongestHeader : 1;
        uint64_t next = at + tested;
        for (uint32_t i = 0; i < tested; ++i) {
            // Most offsets hold no signature, whose first '-' is looked for
            // at once over the piece.
            if (i + kMethodAt >= got) break;
            const void* dash = std::memchr(bytes + i + kMethodAt, '-', got - i - kMethodAt);
            if (dash == nullptr) break;
            i = static_cast<uint32_t>(static_cast<const uint8_t*>(dash) - bytes) - kMethodAt;
            if (i >= tested) break;
            if (held.bytes.At(i + kMethodAt + kMethodBytes - 1) != '-' || !MayStartHeader(held.bytes.From(i, got - i)))
                continue;
            const uint64_t candidate = at + i;
            const FileSource near{ReadHeld, &held, HeaderReach(file, candidate)};
            if (!IsWholeHeaderAt(near, candidate, &f) || !PlausibleSizes(f)) continue;
            // From here on the file is read past the header: this piece is
            // gone, and the scan goes on with a new one.
            next = candidate + 1;
            if (!NextInPlace(file, MemberEnd(file, candidate, f))) break;
            if (candidate >= enclosingEnd) return {true, candidate};
            const uint64_t stops = RunStops(file, candidate, enclosingEnd);
            if (stops > enclosingEnd) return {true, candidate};
            next = stops;
            break;
        }
        at = next;
    }
    return {false, file.size};
}

}  // namespace lzhf::format
