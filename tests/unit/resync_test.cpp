// Where a walk of member headers goes on past damage: every damaged copy
// of a real archive, an archive stored as a member, what a header must be
// for the walk to go on from it, and what a scan reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../format/header_run.h"
#include "../../format/resync.h"
#include "archive_bytes.h"
#include "damaged_copies.h"

namespace {

using namespace testing_support;
namespace fmt = lzhf::format;

// A file in memory that counts the bytes it hands out.
struct File {
    explicit File(const Bytes& b) : bytes(b) {}
    const Bytes& bytes;
    uint64_t handedOut = 0;

    fmt::FileSource Source() { return {ReadIt, this, bytes.size()}; }
    static const uint8_t* ReadIt(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
        auto* file = static_cast<File*>(context);
        const uint64_t left = offset < file->bytes.size() ? file->bytes.size() - offset : 0;
        *got = left < count ? static_cast<uint32_t>(left) : count;
        file->handedOut += *got;
        return file->bytes.data() + (left == 0 ? 0 : offset);
    }
};

fmt::Resync Find(const Bytes& bytes, uint64_t from, uint64_t enclosingEnd = 0) {
    File file(bytes);
    return fmt::FindResumableHeader(file.Source(), from, enclosingEnd);
}

// Where a walk that broke at `at` scans from: the data of a member whose
// header at `at` is whole (its data is what may be cut), else `at`; and
// where that member's data ends, when it ends inside the file.
struct ScanStart {
    uint64_t from, enclosingEnd;
};

ScanStart StartAt(const Bytes& bytes, uint64_t at) {
    File file(bytes);
    fmt::HeaderFields f;
    if (!fmt::IsWholeHeaderAt(file.Source(), at, &f)) return {at, 0};
    const uint64_t end = at + f.dataOffset + f.dataSize;
    return {at + f.dataOffset, end <= bytes.size() ? end : 0};
}

TEST(Resync, FindsTheFirstIntactMemberAfterEveryDamagedRegion) {
    size_t regions = 0;
    for (const damaged_copies::Copy& copy : damaged_copies::Read(LZHF_TEST_DATA)) {
        SCOPED_TRACE(copy.file + ": " + copy.note);
        for (const damaged_copies::Region& region : copy.regions) {
            ++regions;
            bool intactAfter = false;
            for (const damaged_copies::Member& m : copy.members)
                intactAfter = intactAfter || (m.state == damaged_copies::State::Intact && m.offset == region.end());
            const ScanStart start = StartAt(copy.bytes, region.offset);
            const fmt::Resync found = Find(copy.bytes, start.from, start.enclosingEnd);
            EXPECT_EQ(found.found, intactAfter) << "region at " << region.offset;
            if (intactAfter) {
                EXPECT_EQ(found.at, region.end());
            }
        }
    }
    EXPECT_GT(regions, 50u);
}

// An outer archive of three members whose second, stored, is an archive
// of six: its headers are the member's contents, not the outer archive's.
struct StoredArchive {
    Bytes bytes = damaged_copies::FileBytes(std::string(LZHF_TEST_DATA) + "/nested/stored-archive.lzh");
    static constexpr uint64_t kInner = 1525, kInnerData = 1566, kLast = 6474;
};

TEST(Resync, PassesOverAnArchiveStoredAsAMember) {
    StoredArchive a;
    ASSERT_EQ(a.bytes.size(), 6545u);
    const ScanStart inner = StartAt(a.bytes, StoredArchive::kInner);
    ASSERT_EQ(inner.from, StoredArchive::kInnerData);
    ASSERT_EQ(inner.enclosingEnd, StoredArchive::kLast);
    // The member's contents are passed over to the header after it.
    fmt::Resync found = Find(a.bytes, inner.from, inner.enclosingEnd);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.at, StoredArchive::kLast);
    // Without the member to enclose them, the inner headers are taken.
    found = Find(a.bytes, inner.from);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.at, StoredArchive::kInnerData);

    // Junk after the member: the scan goes on past it to the header after.
    Bytes junk = a.bytes;
    junk.insert(junk.begin() + StoredArchive::kLast, 80, 0xA5);
    found = Find(junk, inner.from, inner.enclosingEnd);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.at, StoredArchive::kLast + 80);

    // The member cut short by 50 bytes inside the inner archive's first
    // member: the inner headers stop before the member's stated end, the
    // outer one after it reaches past it, so that is where the walk goes on.
    Bytes cut = a.bytes;
    cut.erase(cut.begin() + 3000, cut.begin() + 3050);
    ScanStart start = StartAt(cut, StoredArchive::kInner);
    ASSERT_EQ(start.enclosingEnd, StoredArchive::kLast);
    found = Find(cut, start.from, start.enclosingEnd);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.at, StoredArchive::kLast - 50);
    // Cut by more than what follows it, the member's data would run past
    // the end of the file, and nothing encloses the inner headers: the
    // walk goes on with the first one whose data is whole.
    cut = a.bytes;
    cut.erase(cut.begin() + 3000, cut.begin() + 3100);
    start = StartAt(cut, StoredArchive::kInner);
    ASSERT_EQ(start.enclosingEnd, 0u);
    found = Find(cut, start.from, start.enclosingEnd);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.at, StoredArchive::kInnerData + 2489 - 100);
}

TEST(Resync, AHeaderToGoOnFromIsWholeSoundAndInPlace) {
    const Bytes data = Text("0123456789");
    const Bytes stored = StoredMember("a.txt", data);
    Bytes packedMember = BaseHeader(0, Text("p.bin"), {0x34, 0x12, 'M'}, 10, 0x2B290DD4, "-lh5-");
    Append(packedMember, data);
    Bytes shortStored = stored;  // -lh0- whose contents are longer than its data
    shortStored[11] = 11;
    shortStored[1] = static_cast<uint8_t>(shortStored[1] + 1);
    Bytes oddMethod = stored;
    oddMethod[4] = '#';
    oddMethod[1] = static_cast<uint8_t>(oddMethod[1] + '#' - 'h');
    Bytes badSum = stored;
    badSum[1] ^= 1;
    const Bytes other = StoredMember("b.txt", Text("more"));
    const Bytes garbage = Text("this is not a header, nor the end of anything");
    const auto then = [](Bytes first, const Bytes& after) {
        Append(first, after);
        return first;
    };
    Bytes overgrown = BaseHeader(0, Text("o.bin"), {0x34, 0x12, 'M'}, 10000, 0x2B290DD4, "-lh5-");
    overgrown[11] = 100, overgrown[12] = 0, overgrown[1] = 0;
    uint8_t sum = 0;
    for (size_t i = 2; i < overgrown.size(); ++i) sum = static_cast<uint8_t>(sum + overgrown[i]);
    overgrown[1] = sum;
    const struct {
        const char* what;
        Bytes bytes;
        bool resumable;
    } cases[] = {
        {"the end mark after it", then(stored, {0}), true},
        {"the end of the file after it", stored, true},
        {"another header after it", then(stored, other), true},
        {"the file ends inside the next header", then(stored, {30, 0, '-', 'l'}), true},
        {"its data runs past the end of the file", Bytes(stored.begin(), stored.end() - 3), true},
        {"a packed member", then(packedMember, {0}), true},
        {"junk where the next header should be", then(stored, garbage), false},
        {"stored, with contents longer than its data", then(shortStored, {0}), false},
        {"a method no archiver names so", then(oddMethod, {0}), false},
        {"its checksum fails", then(badSum, {0}), false},
        {"packed far longer than its contents", then(overgrown, {0}), false},
        {"a level-1 chain longer than any header", Level1Header(Text("l"), {{0x3F, Bytes(9000, 'c')}}), false},
    };
    for (const auto& c : cases) {
        File file(c.bytes);
        fmt::HeaderFields f;
        EXPECT_EQ(fmt::IsResumableHeaderAt(file.Source(), 0, &f), c.resumable) << c.what;
        EXPECT_EQ(fmt::FindResumableHeader(file.Source(), 0, 0).found, c.resumable) << c.what;
    }
}

TEST(Resync, ReadsEachByteAboutOnce) {
    // A megabyte of noise, and one with a header's signature every 40
    // bytes (its sum wrong), holding no header: each is read through
    // about once, in overlapping pieces.
    Bytes noise(1 << 20);
    uint32_t x = 1;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    Bytes signatures = noise;
    Bytes fake = StoredMember("f", Text("x"));
    fake[1] ^= 0x55;
    for (size_t at = 0; at + fake.size() < signatures.size(); at += 40)
        std::copy(fake.begin(), fake.end(), signatures.begin() + static_cast<std::ptrdiff_t>(at));
    for (const Bytes* bytes : {&noise, &signatures}) {
        File file(*bytes);
        const fmt::Resync found = fmt::FindResumableHeader(file.Source(), 0, 0);
        EXPECT_FALSE(found.found);
        EXPECT_EQ(found.at, bytes->size());
        EXPECT_LT(file.handedOut, 2 * bytes->size());
    }
}

}  // namespace
