/*
 * Feeds the header grammar from a file callback or from memory, then judges what it read. A
 * ByteView is wrapped as a FileSource, so both kinds of input go through ReadHeaderAt.
 * IsWholeHeaderAt and FollowHeaders share the verdict of IsSound, which needs a header read with
 * checks on. FollowHeaders steps over each member's data to the next header.
 */
#include "header_run.h"

namespace lzhf::format {

namespace {

constexpr uint8_t kNothing = 0;

struct HeaderInFile {
    const FileSource* file;
    uint64_t offset;
};

const uint8_t* FetchFromFile(void* context, uint64_t at, uint32_t count, uint32_t* delivered) {
    const auto* header = static_cast<const HeaderInFile*>(context);
    const FileSource& file = *header->file;
    // Testing the offset first keeps the subtraction from wrapping. The answer past the end is not
    // null, because null means the bytes cannot be held.
    if (header->offset >= file.size || at >= file.size - header->offset) return &kNothing;
    return file.read(file.context, header->offset + at, count, delivered);
}

// The tests of IsWholeHeaderAt on a header read with its checks.
bool IsSound(HeaderResult result, const HeaderFields& f, uint64_t available) {
    if (result != HeaderResult::kHeader || available < kNameAt) return false;
    if (f.cutShort || f.shortExtendedHeader || HeaderEnd(f) > available) return false;
    for (char c : f.method)
        if (static_cast<uint8_t>(c) <= 0x20 || static_cast<uint8_t>(c) >= 0x7F) return false;
    if (f.level < 2 && f.checksum != f.computedChecksum) return false;
    return !f.hasHeaderCrc || f.storedHeaderCrc == f.computedHeaderCrc;
}

// Ignores the count and answers with all that is left, as the contract allows. An offset beyond
// the view would wrap *got, so callers test it first.
const uint8_t* ReadFromView(void* context, uint64_t offset, uint32_t, uint32_t* got) {
    const ByteView& bytes = *static_cast<const ByteView*>(context);
    *got = static_cast<uint32_t>(bytes.size - offset);
    return bytes.bytes + offset;
}

}  // namespace

HeaderResult ReadHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields, HeaderTexts* texts,
                          bool checks) {
    HeaderInFile header{&file, offset};
    return ReadHeader({FetchFromFile, &header, checks}, fields, texts);
}

HeaderResult ReadHeaderIn(ByteView bytes, HeaderFields* fields, HeaderTexts* texts, bool checks) {
    const FileSource file{ReadFromView, &bytes, bytes.size};
    return ReadHeaderAt(file, 0, fields, texts, checks);
}

bool IsWholeHeaderAt(const FileSource& file, uint64_t offset, HeaderFields* fields) {
    if (offset >= file.size) return false;
    // Most places hold no header at all, which the signature tells at once.
    uint32_t got = 0;
    const uint8_t* first = file.read(file.context, offset, kLevelBytes, &got);
    if (first == nullptr || !HasMemberSignature({first, got})) return false;
    HeaderTexts none;
    const HeaderResult result = ReadHeaderAt(file, offset, fields, &none, true);
    return IsSound(result, *fields, file.size - offset);
}

bool IsWholeHeader(ByteView bytes) {
    if (!HasMemberSignature(bytes)) return false;
    const FileSource file{ReadFromView, &bytes, bytes.size};
    HeaderFields fields;
    return IsWholeHeaderAt(file, 0, &fields);
}

HeaderRun FollowHeaders(const FileSource& file, uint64_t offset, uint32_t mostHeaders, uint8_t* seen,
                        uint64_t seenBytes) {
    HeaderFields f;
    HeaderTexts none;
    uint64_t at = offset;
    for (uint32_t headers = 0; headers < mostHeaders; ++headers) {
        if (at == file.size) return {RunEnd::kReachesFileEnd, at, headers};
        // A place is marked before it is read, so one that breaks this run stops a later run with
        // kSeen.
        if (at < seenBytes) {
            if (seen[at] != 0) return {RunEnd::kSeen, at, headers};
            seen[at] = 1;
        }
        const HeaderResult result = ReadHeaderAt(file, at, &f, &none, true);
        if (result == HeaderResult::kEnd) return {RunEnd::kReachesEndMark, at, headers};
        // With 100 bytes left and dataOffset 40, a dataSize of 60 ends the run at the file's end
        // and 61 breaks it. Comparing dataOffset first keeps the subtraction from wrapping.
        const uint64_t left = file.size - at;
        // Each step moves on by a header at least, so the run ends.
        if (!IsSound(result, f, left) || f.dataOffset > left || f.dataSize > left - f.dataOffset)
            return {RunEnd::kBroken, at, headers};
        at += f.dataOffset + f.dataSize;
    }
    // A run whose last allowed header also ends the file comes here, not to kReachesFileEnd.
    return {RunEnd::kMostHeaders, at, mostHeaders};
}

}  // namespace lzhf::format
