// Opening: file types, the self-extracting scan and refused allocations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../catalogue/open.h"
#include "instance.h"
#include "lzhfilter.h"
#include "memory_stream.h"
#include "test_heap.h"

namespace {

using testing_support::MemoryStream;

// Bytes that pass the header signature test at offset `at`.
std::vector<uint8_t> ProgramWithHeaderAt(size_t size, size_t at) {
    std::vector<uint8_t> bytes(size, 'x');
    // A header needs 21 bytes from `at`. When they do not fit, the result is plain filler with no
    // signature at all: size 100 with `at` 80 needs 101 bytes, while `at` 79 ends exactly on the
    // last byte.
    if (at + 21 <= size) {
        std::memcpy(&bytes[at + 2], "-lh5-", 5);
        // The level byte, which would otherwise hold the filler 'x' (120).
        bytes[at + 20] = 1;
    }
    return bytes;
}

// Owns one filter instance for a test. It is declared before the stream, so it is destroyed after
// it; closing therefore passes a null stream. Close must come before free, and has to accept an
// instance whose open failed or that was closed already.
struct Instance {
    lzhf::FilterInstance* in = static_cast<lzhf::FilterInstance*>(VwAllocProc());
    ~Instance() {
        VwStreamClose(nullptr, in);
        VwFreeProc(in);
    }
};

TEST(Open, PlainArchiveNamesItsTypeAndKeepsTheOpenValue) {
    Instance i;
    MemoryStream s(ProgramWithHeaderAt(100, 0));
    OpenRecord record{};
    record.openValue = 0xCAFE;
    ASSERT_EQ(VwStreamOpen(&s.ops, 1813, "", &record, i.in), 0);
    EXPECT_EQ(record.recordValue, 5);
    EXPECT_STREQ(record.fileTypeName, "LZH Compress");
    EXPECT_EQ(i.in->openValue, 0xCAFEu);
    uint8_t resume[8];
    // Filled with a non-zero pattern so that the zeros below prove VwGetData wrote all eight
    // bytes.
    std::memset(resume, 0xAA, sizeof resume);
    VwGetData(resume, i.in);
    for (uint8_t byte : resume) EXPECT_EQ(byte, 0);
    EXPECT_EQ(i.in->entryCapacity, 64u);
    // A successful open leaves the read buffer unallocated.
    EXPECT_EQ(i.in->readBuffer, nullptr);
}

TEST(Open, UnknownFileTypeAllocatesNothing) {
    Instance i;
    MemoryStream s(ProgramWithHeaderAt(100, 0));
    OpenRecord record{};
    // Counted once the instance exists, so only blocks left behind by the open can change the
    // balance.
    int before = testheap::BlocksHeld();
    EXPECT_EQ(VwStreamOpen(&s.ops, 1815, "", &record, i.in), -7);
    EXPECT_EQ(testheap::BlocksHeld(), before);
    EXPECT_EQ(record.recordValue, 0);
}

TEST(Open, SelfExtractingScanFindsTheFirstSignature) {
    struct Case {
        size_t size, headerAt;
        int16_t answer;
        uint32_t start;
    } cases[] = {
        {5000, 1500, 0, 1500},                       // found, and the listing starts there
        {19, 0, -2, 0},                              // too few bytes read
        {20, 0, -2, 0},        {21, 0, 0, 0},        // exactly one position tested
        {100, 80, -2, 0},                            // level byte beyond the bytes read
        {100, 79, 0, 79},      {8000, 5000, -2, 0},  // past the first 4096 bytes
    };
    for (const Case& c : cases) {
        // A fresh instance for each case keeps one scan's start offset from satisfying the next
        // one's checks.
        Instance i;
        MemoryStream s(ProgramWithHeaderAt(c.size, c.headerAt));
        OpenRecord record{};
        EXPECT_EQ(VwStreamOpen(&s.ops, 1814, "", &record, i.in), c.answer) << c.size << " " << c.headerAt;
        if (c.answer == 0) {
            // The archive's start, the resume point and the stream position must agree, or listing
            // would begin somewhere other than the header found.
            EXPECT_EQ(i.in->archiveStart, c.start);
            EXPECT_EQ(i.in->resume.resumeOffset, c.start);
            EXPECT_EQ(i.in->streamPosition, c.start);
            EXPECT_STREQ(record.fileTypeName, "Self-Extracting LZH");
        } else {
            EXPECT_EQ(record.recordValue, 0);
            // A program shorter than the scan is asked once more, at its end.
            EXPECT_EQ(s.reads, c.size < 4096 ? 2 : 1);
        }
    }
}

// Offsets 300 and 2000 both pass the signature test, and the lower one is taken although only
// filler surrounds its method name and level byte.
TEST(Open, FalseSignatureInTheProgramWins) {
    Instance i;
    std::vector<uint8_t> bytes = ProgramWithHeaderAt(3000, 2000);
    std::memcpy(&bytes[300 + 2], "-lz5-", 5);
    bytes[300 + 20] = 0;
    MemoryStream s(bytes);
    OpenRecord record{};
    ASSERT_EQ(VwStreamOpen(&s.ops, 1814, "", &record, i.in), 0);
    EXPECT_EQ(i.in->archiveStart, 300u);
}

TEST(Open, RefusedBufferReleasesEverythingAndCloseReleasesNothing) {
    for (uint16_t type : {uint16_t{1813}, uint16_t{1814}}) {
        for (int refused : {0, 1}) {  // the entry table, the block of every other buffer
            Instance i;
            MemoryStream s(ProgramWithHeaderAt(100, 0));
            OpenRecord record{};
            int before = testheap::BlocksHeld();
            // Armed after the instance and stream are built, so 0 and 1 count the requests made by
            // the open itself.
            testheap::RefuseRequest(refused);
            EXPECT_EQ(VwStreamOpen(&s.ops, type, "", &record, i.in), -6);
            testheap::RefuseNothing();
            EXPECT_EQ(testheap::BlocksHeld(), before) << "type " << type << " refused " << refused;
            EXPECT_EQ(i.in->headerBuffer, nullptr);
            EXPECT_EQ(i.in->workBuffers.window, nullptr);
            // The capacity stays at its initial 64 even though no entry table is held.
            EXPECT_EQ(i.in->entryCapacity, 64u);
            EXPECT_EQ(record.recordValue, 0);
            // Buffers are requested before the scan, so a refusal leaves the program unread.
            if (type == 1814) {
                EXPECT_EQ(s.reads, 0);
            }
            // The instance's destructor closes again, so this also covers a repeated close after a
            // failed open.
            VwStreamClose(nullptr, i.in);
            EXPECT_EQ(testheap::BlocksHeld(), before);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define LZHF_TEST_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The nested #if keeps compilers without it
// from having to parse the call.
#define LZHF_TEST_GUARDS 1
#endif
#endif

#ifdef LZHF_TEST_GUARDS
}  // namespace
#include <sanitizer/asan_interface.h>
namespace {

// The buffers share one heap block; running off the end of any of them is
// still caught, as it was when each had a block of its own.
TEST(Open, EveryBufferOfTheBlockEndsAtAGuard) {
    Instance i;
    MemoryStream s(ProgramWithHeaderAt(100, 0));
    OpenRecord record{};
    ASSERT_EQ(VwStreamOpen(&s.ops, 1813, "", &record, i.in), 0);
    std::vector<std::pair<const void*, size_t>> buffers = {{i.in->headerBuffer, lzhf::kHeaderBufferBytes}};
    // Views the struct as an array of pointers, which requires it to hold nothing else and to keep
    // the order of kWorkBufferBytes.
    void* const* slots = reinterpret_cast<void* const*>(&i.in->workBuffers);
    for (size_t k = 0; k < std::size(lzhf::kWorkBufferBytes); ++k)
        buffers.emplace_back(slots[k], lzhf::kWorkBufferBytes[k]);
    for (const auto& [start, bytes] : buffers) {
        const auto* first = static_cast<const char*>(start);
        // Null means no byte of the buffer is poisoned; the next check wants the first byte past
        // its end to be.
        EXPECT_EQ(__asan_region_is_poisoned(const_cast<char*>(first), bytes), nullptr) << bytes;
        EXPECT_TRUE(__asan_address_is_poisoned(first + bytes)) << bytes;
    }
}
#endif

}  // namespace
