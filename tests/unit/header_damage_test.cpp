// Every byte of the headers of each newer header kind, damaged one at a
// time, and every truncation of them: each run ends, and nothing damaged is
// passed off as delivered.  Under the sanitizers this also shows any read
// outside the header the damage provokes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../catalogue/header.h"
#include "exercise_archive.h"

namespace {

using namespace testing_support;

// The header offsets a listing of the intact archive records, each with
// the offset of its data.
std::vector<std::pair<uint32_t, uint32_t>> HeaderSpans(const Bytes& bytes, uint16_t fileType) {
    MemoryStream stream(bytes);
    OpenedInstance instance;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    // An archive that does not open gives an empty list, which the member count check in
    // SweepHeaders turns into a failure.
    if (instance.Open(stream, fileType) != 0) return spans;
    lzhf::FilterInstance* in = instance.in;
    VwStreamRead(stream.stream(), in);
    std::vector<uint32_t> offsets(in->entryOffsets, in->entryOffsets + in->entryCount);
    for (uint32_t offset : offsets) {
        // A second stream over the same bytes stands at the header. dataOffset counts from there,
        // so adding offset gives the position in the archive.
        MemoryStream at(bytes);
        at.position = offset;
        in->hostStream = at.stream();
        in->readBuffer = in->headerBuffer;
        if (lzhf::ParseMemberHeader(in, &in->header) == lzhf::HeaderParse::kParsed)
            spans.push_back({offset, offset + in->header.dataOffset});
        // The second stream dies at the end of this pass, so the instance gets its first stream
        // back instead of keeping a pointer to a destroyed one.
        in->readBuffer = nullptr;
        in->hostStream = stream.stream();
    }
    return spans;
}

void ExpectNoBrokenPromise(const Bytes& bytes, uint16_t fileType, const std::string& what) {
    exercise::Outcome outcome = exercise::ExerciseArchive(bytes, fileType);
    // The message is built when the expectation fails, so front() is not reached on an empty list.
    EXPECT_TRUE(outcome.violations.empty()) << what << ": " << outcome.violations.front();
}

void SweepHeaders(const Bytes& original, uint16_t fileType, const std::string& name, size_t members) {
    std::vector<std::pair<uint32_t, uint32_t>> spans = HeaderSpans(original, fileType);
    // Without this count, headers that were not found would leave nothing to sweep and the test
    // would pass.
    ASSERT_EQ(spans.size(), members) << name;
    ASSERT_EQ(exercise::ExerciseArchive(original, fileType).violations.size(), 0u) << name;
    for (auto [from, to] : spans) {
        for (uint32_t at = from; at < to; ++at) {
            // Both extremes and a flip of the lowest and the highest bit: 0x2D becomes 0x00, 0xFF,
            // 0x2C and 0xAD. A byte that is 0 already gives one run on the intact archive.
            for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, uint8_t(original[at] ^ 1), uint8_t(original[at] ^ 0x80)}) {
                Bytes damaged = original;
                damaged[at] = value;
                ExpectNoBrokenPromise(damaged, fileType, name + " byte " + std::to_string(at));
            }
            // The cut keeps the bytes before at, so earlier members stay whole. At offset 0 it
            // leaves an empty archive.
            ExpectNoBrokenPromise(Bytes(original.begin(), original.begin() + at), fileType,
                                  name + " cut at " + std::to_string(at));
        }
    }
}

TEST(HeaderDamage, NewerHeaderKindsFailCleanly) {
    const std::pair<const char*, size_t> archives[] = {
        {"lh0-level3.lzh", 3},
        {"realworld/lha_os2_208/h3_lh5.lzh", 1},
        {"realworld/lha_os9_211c/h0_lh1.lzh", 1},
        {"realworld/lha_os9_211c/h2_subdir.lzh", 1},
        {"realworld/lha_osk_201/h0_lh0.lzh", 1},
        {"realworld/pmarc2/comment.pma", 1},
        {"realworld/pmarc124/pm0.pma", 1},
    };
    for (const auto& [name, members] : archives) {
        const Bytes bytes = ReadFileBytes(std::string(LZHF_TEST_DATA) + "/corpus/" + name);
        SweepHeaders(bytes, LZHF_FILETYPE_PLAIN, name, members);
    }
}

TEST(HeaderDamage, HandBuiltHeadersOfEachKindFailCleanly) {
    Bytes utf16 = Level2Header({{0x45, {'u', 0, 0xFF, 0xFF}}, {0x44, {0xE9, 0, 0x3D, 0xD8, 0, 0xDE}}}, 2, 1000000000,
                               'U', 0, "-lh0-");
    // The base header ends in the first extended size, 7: a type byte, four letters and the next
    // size. At level 1 the packed size includes that chain, hence 7 + 2.
    Bytes filler = BaseHeader(1, Text(""), {0x00, 0x00, 'M', 0xAA, 0x07, 0x00}, 7 + 2);
    Append(filler, Chain({{0x01, Text("fill")}}));
    Bytes wide = Level3Header({{0x01, Text("w")}, {0x42, WideSizes(2, 2)}}, 2, 3, 0, "-lh0-");
    Bytes archive;
    Bytes cut = Level2Header({{0x02, LongDirectory(300)}, {0x01, Text("a")}}, 1, 1000000000, 'U', 0, "-lh0-");
    // The data lengths match the packed sizes, so a listing finds the next header right behind
    // them.
    for (const Bytes& m :
         {HeaderAndData(utf16, "uu"), HeaderAndData(filler, "ff"), HeaderAndData(wide, "ww"), HeaderAndData(cut, "a")})
        Append(archive, m);
    archive.push_back(0);
    SweepHeaders(archive, LZHF_FILETYPE_PLAIN, "hand-built", 4);
}

}  // namespace
