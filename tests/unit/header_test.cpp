// The member header parser: levels 0, 1 and 2, extended headers, where the
// stream is left, and every way a header is refused.
#include <gtest/gtest.h>

#include <string>

#include "../../catalogue/header.h"
#include "memory_stream.h"
#include "test_heap.h"

namespace {

using namespace testing_support;

// An opened instance whose stream holds `bytes` followed by a data marker.
struct Parse {
    MemoryStream stream;
    OpenedInstance instance;
    uint16_t result = 0;
    uint16_t errorFlag = 0;

    explicit Parse(Bytes bytes) : stream(std::move(bytes)) {
        EXPECT_EQ(instance.Open(stream), 0);
        lzhf::FilterInstance* in = instance.in;
        in->readBuffer = in->headerBuffer;
        result = lzhf::ParseMemberHeader(in, &in->header);
        errorFlag = in->errorFlag;
    }
    const lzhf::MemberHeader& header() const { return instance.in->header; }
};

Bytes WithData(Bytes header, const std::string& data = "DATA") {
    Append(header, Text(data));
    return header;
}

TEST(UnixTimeToDos, ConvertsInUtcAndClampsTo1980) {
    struct Case {
        uint32_t unixTime, dos;
    } cases[] = {
        {1000000000, 0x2B290DD4},  // 2001-09-09 01:46:40
        {951782400, 0x285D0000},   // 2000-02-29, a leap day
        {0, 0x00210000},           // 1980-01-01 00:00:00
        {315532799, 0x0021BF7D},   // 1979-12-31 23:59:59: 1980-01-01, own time, even second
        {978220800, 0x299F0000},   // 2000-12-31, the last day of a leap year
        {1262304000, 0x3C210000},  // 2010-01-01
    };
    for (const Case& c : cases) {
        uint32_t dos = 0;
        lzhf::UnixTimeToDos(c.unixTime, &dos);
        EXPECT_EQ(dos, c.dos) << c.unixTime;
    }
}

TEST(ParseMemberHeader, EndOfArchiveAndShortReadsAnswerTwoAndLeaveTheFlag) {
    Bytes level0 = BaseHeader(0, Text("a.txt"), {0x34, 0x12, 'M'});
    Bytes level2 = Level2Header({{0x01, Text("a.txt")}});
    const Bytes cases[] = {
        {},
        {0},
        {0, 0, 0, 0},
        {30},                                          // one byte
        Bytes(level0.begin(), level0.end() - 1),       // header cut by one byte
        Bytes(level2.begin(), level2.begin() + 25),    // fixed part cut
    };
    for (const Bytes& bytes : cases) {
        Parse p(bytes);
        EXPECT_EQ(p.result, 2) << bytes.size();
        EXPECT_EQ(p.errorFlag, 0);
    }
}

TEST(ParseMemberHeader, RefusesWhatIsNotAHeader) {
    Bytes badSignature = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'}, 0, 0x2B290DD4, "-xh5-");
    Bytes level3 = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'});
    level3[20] = 3;
    Bytes tooShortLevel2 = Level2Header({});
    tooShortLevel2[0] = 25;
    Bytes negativeDelta = BaseHeader(0, Text("abc"), {});
    negativeDelta[21] = 40;  // name longer than the header
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"no -l at bytes 2, 3", badSignature},
        {"level byte 3", level3},
        {"d = 24", BaseHeader(0, Text("a"), {1, 2, 3, 4})},
        {"d = 21", BaseHeader(0, Text("a"), {1})},
        {"negative d", negativeDelta},
        {"level-2 length below 26", tooShortLevel2},
    };
    for (const auto& c : cases) {
        Parse p(WithData(c.bytes, std::string(60, 'x')));
        EXPECT_EQ(p.result, 1) << c.what;
        EXPECT_EQ(p.errorFlag, 1) << c.what;
    }
}

TEST(ParseMemberHeader, BaseHeaderLayoutsByDelta) {
    const struct {
        int delta;
        Bytes tail;
        const char* os;
        bool hasCrc;
    } cases[] = {
        {20, {}, "Unknown", false},
        {22, {0x34, 0x12}, "Unknown", true},
        {23, {0x34, 0x12, 'M'}, "MSDOS", true},
        {23, {0x34, 0x12, 'U'}, "UNIX", true},
        {23, {0x34, 0x12, 'J'}, "Unknown", true},
        // The UNIX extension names UNIX whatever its OS byte says.
        {34, {0x34, 0x12, 'M', 7, 0x00, 0xCA, 0x9A, 0x3B, 0xA4, 0x81, 0xE8, 0x03, 0x64, 0x00}, "UNIX", true},
    };
    for (const auto& c : cases) {
        Bytes header = BaseHeader(0, Text("dir/file.txt"), c.tail, 4, 0x2B290DD4, "-lh5-");
        Parse p(WithData(header));
        ASSERT_EQ(p.result, 0) << c.delta;
        const lzhf::MemberHeader& h = p.header();
        EXPECT_STREQ(h.name, "dir\\file.txt");
        EXPECT_STREQ(h.method, "-lh5-");
        EXPECT_STREQ(h.osName, c.os) << c.delta;
        EXPECT_EQ(h.hasDataCrc, c.hasCrc) << c.delta;
        EXPECT_EQ(h.dataCrc, c.hasCrc ? 0x1234 : 0);
        EXPECT_EQ(h.headerSize, 12 + c.delta);
        EXPECT_EQ(h.packedSize, 4u);
        EXPECT_EQ(h.dosDate, 0x2B29);
        EXPECT_EQ(h.dosTime, 0x0DD4);
        EXPECT_EQ(h.dataOffset, header.size());
        EXPECT_EQ(p.stream.position, header.size()) << c.delta;
        if (c.delta == 34) {
            EXPECT_EQ(h.unixMinorVersion, 7);
            EXPECT_EQ(h.unixTime, 1000000000u);
            EXPECT_EQ(h.unixMode, 0x81A4);
            EXPECT_EQ(h.unixUid, 1000);
            EXPECT_EQ(h.unixGid, 100);
        }
    }
}

TEST(ParseMemberHeader, ShortHeaderLeavesTheStreamAtItsData) {
    // A 22-byte header is shorter than the bytes a level-2 header needs, so
    // the parse reads ahead and must come back.
    Bytes header = BaseHeader(0, Text("x"), {});
    ASSERT_EQ(header.size(), 23u);
    Parse p(WithData(header));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.stream.position, 23u);
    EXPECT_EQ(p.header().hasDataCrc, 0);
}

TEST(ParseMemberHeader, Level1ChainSumsItsSizesAndEndsBeforeTheData) {
    Bytes header = Level1Header(Text(""), {{0x01, Text("file.txt")}, {0x50, {0xA4, 0x81}}, {0x40, {0, 0}}});
    Parse p(WithData(header));
    ASSERT_EQ(p.result, 0);
    const lzhf::MemberHeader& h = p.header();
    EXPECT_STREQ(h.name, "file.txt");
    EXPECT_EQ(h.extendedSize, 11 + 5 + 5);
    EXPECT_EQ(h.unixMode, 0x81A4);
    EXPECT_EQ(h.dataOffset, header.size());
    EXPECT_EQ(p.stream.position, header.size());

    Parse two(WithData(Level1Header(Text("a"), {{0x41, Bytes(7)}, {0x42, Bytes(4)}})));
    ASSERT_EQ(two.result, 0);
    EXPECT_EQ(two.header().extendedSize, 17);
}

TEST(ParseMemberHeader, Level2JoinsDirectoryAndNameInEitherOrder) {
    Extended file{0x01, Text("file.txt")};
    Extended dir{0x02, {'d', 'i', 'r', 0xFF}};
    for (const auto& chain : {std::vector<Extended>{file, dir}, std::vector<Extended>{dir, file}}) {
        Bytes header = Level2Header(chain, 4);
        Parse p(WithData(header));
        ASSERT_EQ(p.result, 0);
        const lzhf::MemberHeader& h = p.header();
        EXPECT_STREQ(h.name, "dir\\file.txt");
        EXPECT_EQ(h.nameLength, 0);
        EXPECT_EQ(h.extendedSize, 0);
        EXPECT_STREQ(h.osName, "UNIX");
        EXPECT_EQ(h.dataCrc, 0x1234);
        EXPECT_EQ(h.hasDataCrc, 1);
        EXPECT_EQ(h.dataOffset, header.size());
        EXPECT_EQ(p.stream.position, header.size());
    }
}

TEST(ParseMemberHeader, DirectoryWithoutSeparatorGetsOne) {
    // Amiga LhA ends its directory names without 0xFF.  A directory ending
    // in the Shift-JIS character 0x83 0x5C does not end in a separator.
    const struct {
        Bytes dir;
        std::string name;
    } cases[] = {
        {Text("subdir"), "subdir\\hello.txt"},
        {{'a', 0xFF, 'b'}, "a\\b\\hello.txt"},
        {{0x83, 0x5C}, "\x83\x5C\\hello.txt"},
        {{'x', 0x5C}, "x\\hello.txt"},
    };
    for (const auto& c : cases) {
        Parse p(WithData(Level2Header({{0x02, c.dir}, {0x01, Text("hello.txt")}})));
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(std::string(p.header().name), c.name);
    }
    Parse level1(WithData(Level1Header(Text("hello.txt"), {{0x02, Text("subdir")}})));
    ASSERT_EQ(level1.result, 0);
    EXPECT_STREQ(level1.header().name, "subdir\\hello.txt");
}

TEST(ParseMemberHeader, Level2TimesComeFromTheBaseHeader) {
    // 0x54 sets unixTime only; the DOS fields follow byte 15's UNIX time.
    Parse p(WithData(Level2Header({{0x01, Text("a")}, {0x54, {0x00, 0xCA, 0x9A, 0x3B}}}, 0, 315532799)));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.header().unixTime, 1000000000u);
    EXPECT_EQ(p.header().dosDate, 0x0021);
    EXPECT_EQ(p.header().dosTime, 0xBF7D);
}

TEST(ParseMemberHeader, Level2DataStartsAtTheFullLengthOrTheChainEnd) {
    // No extended headers: the data follows byte 25, not 2 bytes later.
    Bytes bare = Level2Header({});
    Parse noChain(WithData(bare));
    ASSERT_EQ(noChain.result, 0);
    EXPECT_EQ(noChain.header().dataOffset, 26u);
    EXPECT_EQ(noChain.stream.position, 26u);

    // A length 2 bytes short of the chain (OS-9/68k archivers).
    Bytes understated = Level2Header({{0x01, Text("a.txt")}}, 4, 1000000000, 'K', -2);
    Parse shortLength(WithData(understated));
    ASSERT_EQ(shortLength.result, 0);
    EXPECT_EQ(shortLength.header().dataOffset, understated.size());
    EXPECT_EQ(shortLength.stream.position, understated.size());

    // Padding after the chain that the length covers.
    Bytes padded = Level2Header({{0x01, Text("a.txt")}}, 0, 1000000000, 'U', 3);
    Append(padded, {0, 0, 0});
    Parse overstated(WithData(padded));
    ASSERT_EQ(overstated.result, 0);
    EXPECT_EQ(overstated.stream.position, padded.size());

    // Over 256 bytes: the length's high byte counts, and the header is
    // longer than anything read into the fixed buffer at once.
    Bytes longName(300, 'n');
    Bytes big = Level2Header({{0x01, longName}, {0x02, Text("d")}});
    ASSERT_GT(big.size(), 300u);
    ASSERT_NE(big[0], 0);
    Parse wide(WithData(big));
    ASSERT_EQ(wide.result, 0);
    EXPECT_EQ(wide.header().dataOffset, big.size());
    EXPECT_EQ(wide.stream.position, big.size());
    EXPECT_EQ(std::string(wide.header().name), "d\\" + std::string(254, 'n'));
}

TEST(ParseMemberHeader, Level2LengthWithZeroLowByteEndsTheArchive) {
    Bytes header = Level2Header({{0x01, Bytes(227, 'n')}});
    ASSERT_EQ(header.size(), 256u);  // length bytes 0x00 0x01
    Parse p(WithData(header));
    EXPECT_EQ(p.result, 2);
}

TEST(ParseMemberHeader, PathsAreCutAt256Characters) {
    Bytes header = Level2Header({{0x02, Bytes(200, 'd')}, {0x01, Bytes(200, 'f')}});
    Parse p(WithData(header));
    ASSERT_EQ(p.result, 0);
    std::string name = p.header().name;
    EXPECT_EQ(name, std::string(200, 'd') + "\\" + std::string(55, 'f'));

    // Two file names appended, directory put in front of a full name.
    Parse twice(WithData(Level2Header({{0x01, Bytes(255, 'a')}, {0x01, Text("bc")}, {0x02, Text("z")}})));
    ASSERT_EQ(twice.result, 0);
    EXPECT_EQ(std::string(twice.header().name), "z\\" + std::string(254, 'a'));
}

TEST(ParseMemberHeader, NamesStopAtAZeroByte) {
    Bytes data = Text("name.txt");
    data.push_back(0);
    Append(data, Text("comment"));
    Parse p(WithData(Level2Header({{0x01, data}})));
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.header().name, "name.txt");
}

TEST(ParseMemberHeader, CutOffChainKeepsWhatWasRead) {
    const Bytes whole = Level2Header({{0x01, Text("a.txt")}, {0x02, Text("dir")}, {0x50, {1, 2}}});
    // The stream ends where the directory's header begins.
    const Bytes header(whole.begin(), whole.end() - 11);
    Parse p(header);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.errorFlag, 0);
    EXPECT_STREQ(p.header().name, "a.txt");
    EXPECT_EQ(p.header().unixMode, 0);
}

TEST(ParseMemberHeader, ExtendedSizeBelowThreeEndsTheChain) {
    for (uint8_t size : {uint8_t{1}, uint8_t{2}}) {
        Bytes header = Level2Header({{0x01, Text("a.txt")}});
        size_t nextSizeAt = header.size() - 2;
        header[nextSizeAt] = size;
        Append(header, Bytes(size, 0x01));
        header[0] = uint8_t(header.size());
        Parse p(WithData(header));
        ASSERT_EQ(p.result, 0) << int(size);
        EXPECT_STREQ(p.header().name, "a.txt");
        EXPECT_EQ(p.stream.position, header.size());
    }
    Parse first(WithData(Level1Header(Text("b"), {})));
    ASSERT_EQ(first.result, 0);
}

TEST(ParseMemberHeader, UnixFieldsNeedTheirWholeData) {
    Parse full(WithData(Level2Header({{0x51, {0x64, 0, 0xE8, 0x03}}, {0x50, {0xED, 0x41}}})));
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(full.header().unixGid, 100);
    EXPECT_EQ(full.header().unixUid, 1000);
    EXPECT_EQ(full.header().unixMode, 0x41ED);

    Parse cut(WithData(Level2Header({{0x51, {0x64, 0}}, {0x50, {0xED}}, {0x54, {1, 2, 3}}})));
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.header().unixGid, 0);
    EXPECT_EQ(cut.header().unixMode, 0);
    EXPECT_EQ(cut.header().unixTime, 0u);
}

TEST(ParseMemberHeader, WalkWithoutMemoryRefusesTheHeader) {
    MemoryStream stream(WithData(Level2Header({{0x01, Text("a.txt")}})));
    OpenedInstance instance;
    ASSERT_EQ(instance.Open(stream), 0);
    lzhf::FilterInstance* in = instance.in;
    in->readBuffer = in->headerBuffer;
    int held = testheap::BlocksHeld();
    testheap::RefuseRequest(0);
    EXPECT_EQ(lzhf::ParseMemberHeader(in, &in->header), 1);
    testheap::RefuseNothing();
    EXPECT_EQ(in->errorFlag, 1);
    EXPECT_EQ(testheap::BlocksHeld(), held);
}

TEST(EndsInSeparator, ReadsCharactersByBytePairs) {
    EXPECT_TRUE(lzhf::EndsInSeparator("dir\\", 4));
    EXPECT_TRUE(lzhf::EndsInSeparator("\x93\xfa\\", 3));
    EXPECT_FALSE(lzhf::EndsInSeparator("\x83\x5c", 2));
    EXPECT_FALSE(lzhf::EndsInSeparator("dir", 3));
    EXPECT_FALSE(lzhf::EndsInSeparator("", 0));
    EXPECT_TRUE(lzhf::EndsInSeparator("\x01\x02\\", 3));  // 0x01 0x02 pair, then the separator
    EXPECT_FALSE(lzhf::EndsInSeparator("a\x01\\", 3));    // 0x01 takes the 0x5C
}

}  // namespace
