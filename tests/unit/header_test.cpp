// The member header parser: levels 0, 1 and 2, extended headers, where the
// stream is left, and every way a header is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../catalogue/header.h"
#include "memory_stream.h"
#include "test_heap.h"

namespace {

using namespace testing_support;
using lzhf::HeaderParse;

// An opened instance whose stream holds `bytes` followed by a data marker.
struct Parse {
    // Declared before the instance that is opened on it, so the stream is destroyed after that
    // instance.
    MemoryStream stream;
    OpenedInstance instance;
    HeaderParse result = HeaderParse::kParsed;
    uint16_t errorFlag = 0;

    explicit Parse(Bytes bytes, lzhf::HeaderReadAhead readAhead = lzhf::HeaderReadAhead::kFixedPart)
        : stream(std::move(bytes)) {
        EXPECT_EQ(instance.Open(stream), 0);
        lzhf::FilterInstance* in = instance.in;
        // The parser works on the buffer set in the instance, so this has to come before the call.
        in->readBuffer = in->headerBuffer;
        result = lzhf::ParseMemberHeader(in, &in->header, readAhead);
        // The flag separates two kinds of failure: it stays 0 when the stream simply ends and
        // becomes 1 when a header is refused.
        errorFlag = in->errorFlag;
    }
    const lzhf::MemberHeader& header() const { return instance.in->header; }
};

// The default data is four bytes long, which is why many headers below are built with a packed
// size of 4. Bytes behind the header also let the position checks show whether the parser read
// ahead and failed to come back.
Bytes WithData(Bytes header, const std::string& data = "DATA") {
    Append(header, Text(data));
    return header;
}

TEST(UnixTimeToDos, ConvertsInUtcAndClampsTo1980) {
    // The upper 16 bits are the date and the lower 16 the time. 0x2B29 splits into year 21 after
    // 1980, month 9, day 9; 0x0DD4 into hour 1, minute 46 and 20 units of two seconds, which is
    // 01:46:40.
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
    // The clamp replaces the date alone. For 315532799 the time word 0xBF7D is still 23:59:58, the
    // odd second being lost to the two-second unit, while the date becomes 0x0021, the first day
    // of 1980.
    for (const Case& c : cases) {
        uint32_t dos = 0;
        lzhf::UnixTimeToDos(c.unixTime, &dos);
        EXPECT_EQ(dos, c.dos) << c.unixTime;
    }
}

TEST(ParseMemberHeader, EndOfArchiveAndShortReadsLeaveTheFlag) {
    Bytes level0 = BaseHeader(0, Text("a.txt"), {0x34, 0x12, 'M'});
    // The fixed part of a level-2 header is 26 bytes, so the 25 bytes kept below are one too few.
    // Running out inside the base header counts as the end of the archive, not as damage.
    Bytes level2 = Level2Header({{0x01, Text("a.txt")}});
    const Bytes cases[] = {
        {},
        {0},
        {0, 0, 0, 0},
        {30},                                        // one byte
        Bytes(level0.begin(), level0.end() - 1),     // header cut by one byte
        Bytes(level2.begin(), level2.begin() + 25),  // fixed part cut
    };
    for (const Bytes& bytes : cases) {
        Parse p(bytes);
        EXPECT_EQ(p.result, HeaderParse::kEndOfArchive) << bytes.size();
        EXPECT_EQ(p.errorFlag, 0);
    }
}

TEST(ParseMemberHeader, RefusesWhatIsNotAHeader) {
    Bytes badSignature = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'}, 0, 0x2B290DD4, "-xh5-");
    Bytes level3 = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'});
    level3[20] = 3;  // bytes 0..1 are not the level-3 word 4
    Bytes tooShortLevel2 = Level2Header({});
    // A level-2 header without extended headers is 26 bytes long, so 25 is the largest length that
    // has to be refused.
    tooShortLevel2[0] = 25;
    Bytes negativeDelta = BaseHeader(0, Text("abc"), {});
    // The header length stored for this three-letter name is 23, so the delta becomes 23 - 40 =
    // -17. It has to be treated as a signed value; as an unsigned one it would look like a very
    // long tail.
    negativeDelta[21] = 40;  // name longer than the header
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"no -l at bytes 2, 3", badSignature},
        {"level byte 3 without its word", level3},
        {"level byte 4", Level3Header({}, 0, 4)},
        {"level 1, d = 24", BaseHeader(1, Text("a"), {1, 2, 3, 4})},
        {"d = 21", BaseHeader(0, Text("a"), {1})},
        {"level 1, d = 21", BaseHeader(1, Text("a"), {1})},
        {"negative d", negativeDelta},
        {"level-2 length below 26", tooShortLevel2},
    };
    for (const auto& c : cases) {
        // Sixty bytes follow the header so that no case runs out of input. A stream that ends
        // early would give kEndOfArchive with the flag at 0 and hide the refusal under test.
        Parse p(WithData(c.bytes, std::string(60, 'x')));
        EXPECT_EQ(p.result, HeaderParse::kNotAHeader) << c.what;
        EXPECT_EQ(p.errorFlag, 1) << c.what;
    }
}

TEST(ParseMemberHeader, BaseHeaderLayoutsByDelta) {
    // Delta is the stored header length minus the name length. 20 bytes are fixed, so the tail is
    // delta - 20 bytes long: none at 20, a CRC at 22, a CRC and an OS byte at 23. One byte, delta
    // 21, is too short for a CRC and is refused in the test above.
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
        ASSERT_EQ(p.result, HeaderParse::kParsed) << c.delta;
        const lzhf::MemberHeader& h = p.header();
        // The stored slash comes out as a backslash, the separator the parser uses in its paths.
        EXPECT_STREQ(h.name, "dir\\file.txt");
        EXPECT_STREQ(h.method, "-lh5-");
        EXPECT_STREQ(h.osName, c.os) << c.delta;
        EXPECT_EQ(h.hasDataCrc, c.hasCrc) << c.delta;
        // The CRC is stored low byte first, so 0x34 0x12 reads as 0x1234. Where the header has
        // none the field is 0, and hasDataCrc is what tells that apart from a CRC of 0.
        EXPECT_EQ(h.dataCrc, c.hasCrc ? 0x1234 : 0);
        // 12 is the length of the name. The stored length leaves out the first two bytes of the
        // header, so at delta 20 it is 32 while the data starts at 34.
        EXPECT_EQ(h.headerSize, 12 + c.delta);
        EXPECT_EQ(h.packedSize, 4u);
        EXPECT_EQ(h.dosDate, 0x2B29);
        EXPECT_EQ(h.dosTime, 0x0DD4);
        EXPECT_EQ(h.dataOffset, header.size());
        EXPECT_EQ(p.stream.position, header.size()) << c.delta;
        // After the OS byte come a version byte, the time 00 CA 9A 3B, which is 0x3B9ACA00 or
        // 1000000000, then the mode, the user and the group. The 0x51 extended header has the
        // group before the user, so the two layouts can't share one reading order.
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
    // Three bytes fewer than the 26 of a level-2 fixed part. If the builder changed and made the
    // header longer, the read-ahead would no longer pass its end and the test would prove nothing.
    ASSERT_EQ(header.size(), 23u);
    Parse p(WithData(header));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    EXPECT_EQ(p.stream.position, 23u);
    EXPECT_EQ(p.header().hasDataCrc, 0);
}

TEST(ParseMemberHeader, Level1ChainSumsItsSizesAndEndsBeforeTheData) {
    Bytes header = Level1Header(Text(""), {{0x01, Text("file.txt")}, {0x50, {0xA4, 0x81}}, {0x40, {0, 0}}});
    Parse p(WithData(header));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    const lzhf::MemberHeader& h = p.header();
    EXPECT_STREQ(h.name, "file.txt");
    // An extended header counts its type byte, its data and the two bytes of the next size: 8 + 3,
    // 2 + 3 and 2 + 3, together 21. At level 1 this sum is part of the packed size and has to come
    // off to give the data length.
    EXPECT_EQ(h.extendedSize, 11 + 5 + 5);
    EXPECT_EQ(h.unixMode, 0x81A4);
    EXPECT_EQ(h.dataOffset, header.size());
    EXPECT_EQ(p.stream.position, header.size());

    Parse two(WithData(Level1Header(Text("a"), {{0x41, Bytes(7)}, {0x42, Bytes(4)}})));
    ASSERT_EQ(two.result, HeaderParse::kParsed);
    // 7 + 3 and 4 + 3. Headers whose content is of no use to the parser still count; here the 0x42
    // data is too short to hold 64-bit sizes.
    EXPECT_EQ(two.header().extendedSize, 17);
}

TEST(ParseMemberHeader, Level2JoinsDirectoryAndNameInEitherOrder) {
    Extended file{0x01, Text("file.txt")};
    Extended dir{0x02, {'d', 'i', 'r', 0xFF}};
    // Either order has to give the same path, so the parser can't simply append the parts as they
    // come.
    for (const auto& chain : {std::vector<Extended>{file, dir}, std::vector<Extended>{dir, file}}) {
        Bytes header = Level2Header(chain, 4);
        Parse p(WithData(header));
        ASSERT_EQ(p.result, HeaderParse::kParsed);
        const lzhf::MemberHeader& h = p.header();
        EXPECT_STREQ(h.name, "dir\\file.txt");
        EXPECT_EQ(h.nameLength, 0);
        // The sum is kept for level 1. At level 2 the packed size is the data alone, and the total
        // length covers the extended headers.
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
        // A 0xFF byte stands for a separator wherever it occurs in a directory. The last case
        // already ends in a real separator, so a second one must not be added.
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
        ASSERT_EQ(p.result, HeaderParse::kParsed);
        EXPECT_EQ(std::string(p.header().name), c.name);
    }
    // A level-1 name comes from the base header, not from the chain, and has to be joined to the
    // directory by the same rule.
    Parse level1(WithData(Level1Header(Text("hello.txt"), {{0x02, Text("subdir")}})));
    ASSERT_EQ(level1.result, HeaderParse::kParsed);
    EXPECT_STREQ(level1.header().name, "subdir\\hello.txt");
}

TEST(ParseMemberHeader, Level2TimesComeFromTheBaseHeader) {
    // 0x54 sets unixTime only; the DOS fields follow byte 15's UNIX time.
    Parse p(WithData(Level2Header({{0x01, Text("a")}, {0x54, {0x00, 0xCA, 0x9A, 0x3B}}}, 0, 315532799)));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    EXPECT_EQ(p.header().unixTime, 1000000000u);
    EXPECT_EQ(p.header().dosDate, 0x0021);
    EXPECT_EQ(p.header().dosTime, 0xBF7D);
}

TEST(ParseMemberHeader, Level2DataStartsAtTheFullLengthOrTheChainEnd) {
    // No extended headers: the data follows byte 25, not 2 bytes later.
    Bytes bare = Level2Header({});
    Parse noChain(WithData(bare));
    ASSERT_EQ(noChain.result, HeaderParse::kParsed);
    EXPECT_EQ(noChain.header().dataOffset, 26u);
    EXPECT_EQ(noChain.stream.position, 26u);

    // A length 2 bytes short of the chain (OS-9/68k archivers).
    Bytes understated = Level2Header({{0x01, Text("a.txt")}}, 4, 1000000000, 'K', -2);
    // The whole header is 26 + 8 = 34 bytes but its length field says 32. The chain ends later
    // than that, so the data starts at 34; trusting the field would take the last size as data.
    Parse shortLength(WithData(understated));
    ASSERT_EQ(shortLength.result, HeaderParse::kParsed);
    EXPECT_EQ(shortLength.header().dataOffset, understated.size());
    EXPECT_EQ(shortLength.stream.position, understated.size());

    // Padding after the chain that the length covers.
    Bytes padded = Level2Header({{0x01, Text("a.txt")}}, 0, 1000000000, 'U', 3);
    Append(padded, {0, 0, 0});
    // Here the chain ends at 34 and the length says 37, so the length wins. Together with the case
    // above the rule is that the later of the two ends counts.
    Parse overstated(WithData(padded));
    ASSERT_EQ(overstated.result, HeaderParse::kParsed);
    EXPECT_EQ(overstated.stream.position, padded.size());

    // Over 256 bytes: the length's high byte counts, and the header is
    // longer than anything read into the fixed buffer at once.
    Bytes longName(300, 'n');
    Bytes big = Level2Header({{0x01, longName}, {0x02, Text("d")}});
    ASSERT_GT(big.size(), 300u);
    // The size is 26 + 303 + 4 = 333, or 0x014D. A low byte of zero would look like the end mark,
    // which the next test covers separately.
    ASSERT_NE(big[0], 0);
    Parse wide(WithData(big));
    ASSERT_EQ(wide.result, HeaderParse::kParsed);
    EXPECT_EQ(wide.header().dataOffset, big.size());
    EXPECT_EQ(wide.stream.position, big.size());
    // The path is limited to 256 characters. The directory and its separator take two, so 254 of
    // the 300 letters remain.
    EXPECT_EQ(std::string(wide.header().name), "d\\" + std::string(254, 'n'));
}

TEST(ParseMemberHeader, Level2LengthOfAMultipleOf256IsNoEndOfArchive) {
    Bytes header = Level2Header({{0x01, Bytes(227, 'n')}});
    ASSERT_EQ(header.size(), 256u);  // length bytes 0x00 0x01
    Parse p(WithData(header));
    // The first byte is zero, just as in the end mark, so the parser has to look further before it
    // may stop the listing.
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    EXPECT_EQ(p.header().dataOffset, 256u);
    EXPECT_EQ(p.stream.position, 256u);
    EXPECT_EQ(std::string(p.header().name), std::string(227, 'n'));

    // The end mark followed by bytes that are no level-2 header.
    Bytes end{0};
    Append(end, Bytes(header.begin() + 1, header.end()));
    // Changing the level byte from 2 to 1 is enough to make the zero first byte an end mark again:
    // a length with a zero low byte is possible at level 2, where the length has two bytes.
    end[20] = 1;
    Parse ended(end);
    EXPECT_EQ(ended.result, HeaderParse::kEndOfArchive);
    EXPECT_EQ(ended.errorFlag, 0);
}

TEST(ParseMemberHeader, PathsAreCutAt256Characters) {
    Bytes header = Level2Header({{0x02, Bytes(200, 'd')}, {0x01, Bytes(200, 'f')}});
    Parse p(WithData(header));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    std::string name = p.header().name;
    // 200 letters and the separator leave 256 - 201 = 55 characters for the file name.
    EXPECT_EQ(name, std::string(200, 'd') + "\\" + std::string(55, 'f'));

    // A directory in front of a full-length name.
    Parse full(WithData(Level2Header({{0x01, Bytes(255, 'a')}, {0x02, Text("z")}})));
    ASSERT_EQ(full.result, HeaderParse::kParsed);
    // The name already has 255 characters when the directory arrives. It is shifted by two and
    // loses its last letter; the directory is kept whole.
    EXPECT_EQ(std::string(full.header().name), "z\\" + std::string(254, 'a'));
}

TEST(ParseMemberHeader, NamesStopAtAZeroByte) {
    Bytes data = Text("name.txt");
    data.push_back(0);
    Append(data, Text("comment"));
    Parse p(WithData(Level2Header({{0x01, data}})));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    // The stored size of the extended header covers the comment too, so the name must end at the
    // zero while the chain goes on from the stored size.
    EXPECT_STREQ(p.header().name, "name.txt");
}

TEST(ParseMemberHeader, CutOffChainKeepsWhatWasRead) {
    const Bytes whole = Level2Header({{0x01, Text("a.txt")}, {0x02, Text("dir")}, {0x50, {1, 2}}});
    // The stream ends where the directory's header begins.
    const Bytes header(whole.begin(), whole.end() - 11);
    Parse p(header);
    // A cut inside the chain differs from one inside the fixed part: the member is still reported,
    // with the fields read so far and the others at zero.
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    EXPECT_EQ(p.errorFlag, 0);
    EXPECT_STREQ(p.header().name, "a.txt");
    EXPECT_EQ(p.header().unixMode, 0);
}

TEST(ParseMemberHeader, ExtendedSizeBelowThreeEndsTheChain) {
    for (uint8_t size : {uint8_t{1}, uint8_t{2}}) {
        Bytes header = Level2Header({{0x01, Text("a.txt")}});
        // The last two bytes are the next size, zero at the end of a chain. A usable size is at
        // least 3, for the type byte and the following size, so 1 and 2 can't describe a header.
        size_t nextSizeAt = header.size() - 2;
        header[nextSizeAt] = size;
        Append(header, Bytes(size, 0x01));
        // The length has to cover the appended bytes, because the data is found by it once the
        // chain has been given up. The header stays well below 256 bytes, so the low byte is
        // enough.
        header[0] = uint8_t(header.size());
        Parse p(WithData(header));
        ASSERT_EQ(p.result, HeaderParse::kParsed) << int(size);
        EXPECT_STREQ(p.header().name, "a.txt");
        EXPECT_EQ(p.stream.position, header.size());
    }
    Parse first(WithData(Level1Header(Text("b"), {})));
    ASSERT_EQ(first.result, HeaderParse::kParsed);
}

TEST(ParseMemberHeader, UnixFieldsNeedTheirWholeData) {
    Parse full(WithData(Level2Header({{0x51, {0x64, 0, 0xE8, 0x03}}, {0x50, {0xED, 0x41}}})));
    ASSERT_EQ(full.result, HeaderParse::kParsed);
    EXPECT_EQ(full.header().unixGid, 100);
    EXPECT_EQ(full.header().unixUid, 1000);
    EXPECT_EQ(full.header().unixMode, 0x41ED);

    // Each payload is one or two bytes short. The first still holds a complete group number, but a
    // partly filled 0x51 header sets nothing, and none of the three makes the parse fail.
    Parse cut(WithData(Level2Header({{0x51, {0x64, 0}}, {0x50, {0xED}}, {0x54, {1, 2, 3}}})));
    ASSERT_EQ(cut.result, HeaderParse::kParsed);
    EXPECT_EQ(cut.header().unixGid, 0);
    EXPECT_EQ(cut.header().unixMode, 0);
    EXPECT_EQ(cut.header().unixTime, 0u);
}

// The listing's longer first read takes the extended headers it brought
// along from its buffer, and reads the rest: what the parse finds, and
// where it leaves the stream, are what the shorter read gives, for whole
// headers and for streams that end inside one.
TEST(ParseMemberHeader, ReadingAheadFindsWhatTheFixedPartFinds) {
    // The sizes are chosen around the longer first read: chains that fit into it, one that crosses
    // its end, one header that is longer by itself, and a level-0 header where reading ahead goes
    // beyond the data start.
    const std::vector<Bytes> headers = {
        Level2Header({{0x01, Text("a.txt")}, {0x02, {'d', 'i', 'r', 0xFF}}, {0x50, {0xA4, 0x81}}}),
        Level2Header({{0x01, Bytes(200, 'x')}, {0x02, Text("d")}}),  // the second one crosses byte 257
        Level2Header({{0x01, Bytes(300, 'n')}}),
        Level1Header(Text("f"), {{0x01, Text("file.txt")}, {0x54, {1, 2, 3, 4}}}),
        BaseHeader(0, Text("x"), {}),
    };
    for (size_t i = 0; i < headers.size(); ++i) {
        for (size_t cut : {size_t{0}, size_t{3}, size_t{40}}) {
            SCOPED_TRACE(testing::Message() << "header " << i << ", cut " << cut);
            Bytes bytes = WithData(headers[i]);
            // At least one byte is kept. A cut of 3 removes part of the four-byte data marker and
            // leaves the header whole; a cut of 40 reduces the 50 bytes of the first case to 10,
            // inside its fixed part.
            bytes.resize(bytes.size() - std::min(cut, bytes.size() - 1));
            Parse fixed(bytes);
            Parse ahead(bytes, lzhf::HeaderReadAhead::kWholeBaseHeader);
            // The comparison of the fields makes sense just for equal results, so a difference
            // here ends the test.
            ASSERT_EQ(ahead.result, fixed.result);
            EXPECT_EQ(ahead.stream.position, fixed.stream.position);
            const lzhf::MemberHeader &f = fixed.header(), &a = ahead.header();
            EXPECT_STREQ(a.name, f.name);
            EXPECT_EQ(a.dataOffset, f.dataOffset);
            EXPECT_EQ(a.dataSize, f.dataSize);
            EXPECT_EQ(a.extendedSize, f.extendedSize);
            EXPECT_EQ(a.unixMode, f.unixMode);
            EXPECT_EQ(a.unixTime, f.unixTime);
            EXPECT_EQ(a.pathEndsInSeparator, f.pathEndsInSeparator);
            // Two parses that both failed would agree as well, so the uncut headers must also
            // succeed.
            if (cut == 0) {
                EXPECT_EQ(fixed.result, HeaderParse::kParsed);
            }
        }
    }
}

// Extended headers are read into the header buffer; only one too long for
// it takes memory, and without that memory the header is refused.
TEST(ParseMemberHeader, OnlyAnExtendedHeaderTooLongForTheBufferTakesMemory) {
    for (size_t commentBytes : {size_t{100}, size_t{8000}}) {
        SCOPED_TRACE(commentBytes);
        // Parse is not used here, since its constructor opens and parses in one go. The heap has
        // to start refusing after the instance has been opened and before the header is parsed.
        MemoryStream stream(WithData(Level2Header({{0x01, Text("a.txt")}, {0x3F, Bytes(commentBytes, 'c')}})));
        OpenedInstance instance;
        ASSERT_EQ(instance.Open(stream), 0);
        lzhf::FilterInstance* in = instance.in;
        in->readBuffer = in->headerBuffer;
        int held = testheap::BlocksHeld();
        testheap::RefuseRequest(0);
        const HeaderParse parsed = lzhf::ParseMemberHeader(in, &in->header);
        // The count is taken right after the parse, and the refusal is lifted before the
        // assertions run.
        const int requests = testheap::RequestsMade();
        testheap::RefuseNothing();
        if (commentBytes < lzhf::kHeaderBufferBytes / 2) {
            EXPECT_EQ(parsed, HeaderParse::kParsed);
            EXPECT_EQ(requests, 0);
            EXPECT_STREQ(in->header.name, "a.txt");
        } else {
            EXPECT_EQ(parsed, HeaderParse::kNotAHeader);
            EXPECT_EQ(in->errorFlag, 1);
        }
        // The number of blocks must be back at its old value on both paths, so a parse that is
        // refused its memory leaves nothing behind.
        EXPECT_EQ(testheap::BlocksHeld(), held);
    }
}

TEST(EndsInSeparator, ReadsCharactersByBytePairs) {
    EXPECT_TRUE(lzhf::EndsInSeparator("dir\\", 4));
    // The last byte is 0x5C both here and in the next case. It is a separator after the complete
    // pair 0x93 0xFA, but the second half of a character after 0x83, so the last byte alone can't
    // decide.
    EXPECT_TRUE(lzhf::EndsInSeparator("\x93\xfa\\", 3));
    EXPECT_FALSE(lzhf::EndsInSeparator("\x83\x5c", 2));
    EXPECT_FALSE(lzhf::EndsInSeparator("dir", 3));
    EXPECT_FALSE(lzhf::EndsInSeparator("", 0));
    EXPECT_TRUE(lzhf::EndsInSeparator("\x01\x02\\", 3));  // 0x01 0x02 pair, then the separator
    EXPECT_FALSE(lzhf::EndsInSeparator("a\x01\\", 3));    // 0x01 takes the 0x5C
}

TEST(ParseMemberHeader, Level3ReadsItsChainAndFindsTheDataAtItsTotalSize) {
    Extended file{0x01, Text("file.txt")};
    Extended dir{0x02, {'d', 'i', 'r', 0xFF}};
    Extended crc{0x00, {0x7B, 0x0D}};
    // The first chain begins with the header's own CRC, type 0x00. Its value must not end up in
    // dataCrc, which stays 0x1234 from the fixed part.
    for (const auto& chain : {std::vector<Extended>{crc, file, dir}, std::vector<Extended>{dir, file}}) {
        Bytes header = Level3Header(chain, 4);
        Parse p(WithData(header));
        ASSERT_EQ(p.result, HeaderParse::kParsed);
        const lzhf::MemberHeader& h = p.header();
        EXPECT_EQ(h.level, 3);
        EXPECT_STREQ(h.name, "dir\\file.txt");
        EXPECT_STREQ(h.osName, "MSDOS");
        EXPECT_EQ(h.osId, 'M');
        EXPECT_EQ(h.dataCrc, 0x1234);
        EXPECT_EQ(h.dosDate, 0x2B29);
        EXPECT_EQ(h.dosTime, 0x0DD4);
        EXPECT_EQ(h.packedSize, 4u);
        EXPECT_EQ(h.dataSize, 4u);
        EXPECT_EQ(h.dataOffset, header.size());
        EXPECT_EQ(p.stream.position, header.size());
    }

    // No extended headers, and padding after the chain: the total decides.
    Parse bare(WithData(Level3Header({})));
    ASSERT_EQ(bare.result, HeaderParse::kParsed);
    // The fixed part of a level-3 header is 32 bytes: the total size is at byte 24 and the first
    // extended size at byte 28, four bytes each.
    EXPECT_EQ(bare.header().dataOffset, 32u);
    // The chain ends at 32 + 13 = 45, the 13 being a type byte, eight letters and a four-byte next
    // size. The total says 48, so the data starts three bytes later.
    Bytes padded = Level3Header({file}, 0, 3, 3);
    Append(padded, {0, 0, 0});
    Parse pad(WithData(padded));
    ASSERT_EQ(pad.result, HeaderParse::kParsed);
    EXPECT_EQ(pad.header().dataOffset, padded.size());
    EXPECT_EQ(pad.stream.position, padded.size());

    // The fixed part cut short is the end of the archive.
    Bytes whole = Level3Header({file});
    // 31 bytes are one fewer than the fixed part, the longest cut that still counts as the end of
    // the archive.
    Parse cut(Bytes(whole.begin(), whole.begin() + 31));
    EXPECT_EQ(cut.result, HeaderParse::kEndOfArchive);
    EXPECT_EQ(cut.errorFlag, 0);
}

TEST(ParseMemberHeader, Level3OutsideItsLimitsIsDamaged) {
    Extended file{0x01, Text("file.txt")};
    // Writes the first extended size, low byte first, and leaves the total alone, so the two
    // contradict each other.
    auto withFirstSize = [&](uint32_t size) {
        Bytes b = Level3Header({file});
        for (size_t i = 0; i < 4; ++i) b[28 + i] = uint8_t(size >> (8 * i));
        return b;
    };
    auto withTotal = [&](uint32_t total) {
        Bytes b = Level3Header({file});
        for (size_t i = 0; i < 4; ++i) b[24 + i] = uint8_t(total >> (8 * i));
        return b;
    };
    // The first two bytes hold the width of the size fields. 4 is the value the parser takes; it
    // does not fall back to two-byte sizes.
    Bytes word2 = Level3Header({file});
    word2[0] = 2;
    // The totals lie just outside the range 32 to 65536. An extended header needs at least 5 bytes
    // here, so 4 is damage, whereas a size that is too small merely ends the chain at level 2.
    // 0xFFFFFFFF added to 32 wraps to 31 in 32 bits and would pass a careless comparison with the
    // total.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"word size 2", word2},
        {"total below 32", withTotal(31)},
        {"total above 65536", withTotal(65537)},
        {"chain past the total", Level3Header({file}, 0, 3, -1)},
        {"extended size 4", withFirstSize(4)},
        {"extended size 1", withFirstSize(1)},
        {"extended size past the total", withFirstSize(0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        // 70000 bytes are more than the largest total tried, 65537, so the refusals come from the
        // limits and not from a stream that ends.
        Parse p(WithData(c.bytes, std::string(70000, 'x')));
        EXPECT_EQ(p.result, HeaderParse::kNotAHeader) << c.what;
        EXPECT_EQ(p.errorFlag, 1) << c.what;
    }
}

TEST(ParseMemberHeader, Level0ExtensionAreasOfOtherSystems) {
    // The OS-9/68k area and the OS-9 area as their archivers write them.
    const Bytes os68k = {'K', 0, 0x60, 0x8f, 0x3d, 0x4b, 0x60, 0x8f, 0x3d, 0x4b, 0x27, 0, 0x05, 0, 0x07, 0};
    const Bytes os9 = {0x39, 0x13, 0,    0,    0xc3, 0x16, 0,    0x0f, 0, 0xcc, 0x18,
                       0x07, 0x09, 0x03, 0x01, 0x16, 0,    0x13, 0,    0, 0,    0};
    // Two bytes longer than the UNIX area of 12 bytes: the time is in its usual place, with two
    // extra bytes before the mode.
    const Bytes unixLonger = {'U', 0, 0x00, 0xCA, 0x9A, 0x3B, 9, 9, 0xA4, 0x81, 0xE8, 0x03, 0x64, 0x00};
    const struct {
        const char* what;
        Bytes area;
        const char* method;
        const char* os;
        uint8_t osId;
        uint32_t unixTime;
    } cases[] = {
        {"OS-9/68k", os68k, "-lh0-", "Unknown", 'K', 0x4B3D8F60},
        {"OS-9", os9, "-lh1-", "Unknown", '9', 0},
        {"two bytes", {'M', 1}, "-lh5-", "MSDOS", 'M', 0},
        {"three bytes", {'X', 1, 2}, "-lh5-", "Unknown", 'X', 0},
        {"UNIX, longer", unixLonger, "-lh5-", "UNIX", 'U', 1000000000},
        // A PMarc comment that begins like a UNIX area is a comment.
        {"PMarc comment", Text("Unix comment"), "-pm2-", "Unknown", 0, 0},
    };
    for (const auto& c : cases) {
        // The area starts behind the two CRC bytes. For the PMarc method the same place holds
        // text, so the method has to be checked before a leading U is taken for an OS byte; osId
        // stays 0 there.
        Bytes tail{0x34, 0x12};
        Append(tail, c.area);
        Bytes header = BaseHeader(0, Text("name.txt"), tail, 4, 0x2B290DD4, c.method);
        Parse p(WithData(header));
        ASSERT_EQ(p.result, HeaderParse::kParsed) << c.what;
        const lzhf::MemberHeader& h = p.header();
        EXPECT_STREQ(h.name, "name.txt") << c.what;
        EXPECT_STREQ(h.osName, c.os) << c.what;
        EXPECT_EQ(h.osId, c.osId) << c.what;
        EXPECT_EQ(h.dataCrc, 0x1234) << c.what;
        EXPECT_EQ(h.unixTime, c.unixTime) << c.what;
        EXPECT_EQ(h.dataOffset, header.size()) << c.what;
        EXPECT_EQ(h.dataSize, 4u) << c.what;
        EXPECT_EQ(p.stream.position, header.size()) << c.what;
    }
    // The same layout as os68k with small numbers: 5 is the user and 7 the group. The word 0x27
    // before them must not reach unixMode.
    Parse k(WithData(BaseHeader(0, Text("n"), Bytes{0x34, 0x12, 'K', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x27, 0, 5, 0, 7, 0})));
    ASSERT_EQ(k.result, HeaderParse::kParsed);
    EXPECT_EQ(k.header().unixUid, 5);
    EXPECT_EQ(k.header().unixGid, 7);
    EXPECT_EQ(k.header().unixMode, 0);  // an OS-9 permission word, not a UNIX mode
}

TEST(ParseMemberHeader, Level1FillerBeforeTheFirstExtendedSize) {
    // Two filler bytes after the OS byte; the first size is the base header's last two bytes.
    Bytes tail{0x34, 0x12, 'M', 0xAA, 0xBB, 0, 0};
    Bytes chain = Chain({{0x01, Text("long-name.txt")}});
    // The chain is 13 + 3 = 16 bytes long. This fills the low byte of the first size; the filler
    // 0xAA 0xBB before it would give a huge size if it were read right after the OS byte.
    tail[5] = uint8_t(chain.size());
    Bytes header = BaseHeader(1, Text(""), tail, uint32_t(chain.size()) + 4);
    Append(header, chain);
    Parse p(WithData(header));
    ASSERT_EQ(p.result, HeaderParse::kParsed);
    EXPECT_STREQ(p.header().name, "long-name.txt");
    EXPECT_STREQ(p.header().osName, "MSDOS");
    EXPECT_EQ(p.header().dataOffset, header.size());
    // The packed size is 16 + 4 = 20, and taking off the 16 bytes of the chain leaves 4.
    EXPECT_EQ(p.header().dataSize, 4u);

    // Extended headers larger than the packed size leave no data length.
    Bytes over = header;
    over[7] = 3;
    // The checksum in byte 1 is corrected for the packed size going from 20 to 3. Otherwise the
    // header could be refused for a wrong sum before the sizes are compared. Unrefused, 3 - 16
    // would wrap to an enormous data length.
    over[1] = uint8_t(over[1] - (uint32_t(chain.size()) + 4) + 3);
    Parse bad(WithData(over));
    EXPECT_EQ(bad.result, HeaderParse::kNotAHeader);
}

TEST(ParseMemberHeader, SixtyFourBitSizesReplaceTheBaseHeaders) {
    // Neither value fits 32 bits. A truncated one would show as 5 or 1 and one left from the base
    // header as 7, so a failure tells which it was.
    const uint64_t packed = 0x100000005ull, unpacked = 0x100000001ull;
    Extended sizes{0x42, WideSizes(packed, unpacked)};
    Extended name{0x01, Text("big")};
    Parse two(WithData(Level2Header({name, sizes}, 7)));
    Parse three(WithData(Level3Header({sizes, name}, 7)));
    // At level 1 the 64-bit packed size is the data alone.
    Parse one(WithData(Level1Header(Text("big"), {sizes}, 7)));
    for (Parse* p : {&one, &two, &three}) {
        ASSERT_EQ(p->result, HeaderParse::kParsed);
        EXPECT_EQ(p->header().packedSize, packed);
        EXPECT_EQ(p->header().unpackedSize, unpacked);
        EXPECT_EQ(p->header().dataSize, packed);
        EXPECT_EQ(p->header().hasWideSizes, 1);
        EXPECT_STREQ(p->header().name, "big");
    }
    // A short payload is no size header.
    Parse shortPayload(WithData(Level2Header({name, {0x42, Bytes(15, 0xFF)}}, 7)));
    ASSERT_EQ(shortPayload.result, HeaderParse::kParsed);
    EXPECT_EQ(shortPayload.header().unpackedSize, 7u);
    EXPECT_EQ(shortPayload.header().hasWideSizes, 0);
}

TEST(ParseMemberHeader, TheLastNameAndDirectoryStand) {
    // Each entry takes 8 bytes, so the header is 26 + 8001 * 8 = 64034 bytes long and still fits
    // its 16-bit length. The directories below come to 50035 bytes.
    std::vector<Extended> names(8000, Extended{0x01, Text("a.txt")});
    names.push_back({0x01, Text("b.txt")});
    std::vector<Extended> dirs(10000, Extended{0x02, {'d', 0xFF}});
    dirs.push_back({0x02, {'e', 0xFF}});
    dirs.push_back({0x01, Text("f")});
    Parse manyNames(WithData(Level2Header(names)));
    Parse manyDirs(WithData(Level2Header(dirs)));
    ASSERT_EQ(manyNames.result, HeaderParse::kParsed);
    ASSERT_EQ(manyDirs.result, HeaderParse::kParsed);
    EXPECT_STREQ(manyNames.header().name, "b.txt");
    // A later directory replaces the earlier ones and is not appended to them, or the path would
    // begin with a long row of d parts.
    EXPECT_STREQ(manyDirs.header().name, "e\\f");

    // A file name header replaces a level-1 base name.
    Parse replaced(WithData(Level1Header(Text("short"), {{0x01, Text("longer name")}})));
    ASSERT_EQ(replaced.result, HeaderParse::kParsed);
    EXPECT_STREQ(replaced.header().name, "longer name");
}

// A level-2 chain, the path it gives and whether that names a directory.
struct PathCase {
    const char* what;
    std::vector<Extended> chain;
    std::string name;
    bool directory;
};

void ExpectPaths(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        Parse p(WithData(Level2Header(c.chain)));
        ASSERT_EQ(p.result, HeaderParse::kParsed) << c.what;
        EXPECT_EQ(std::string(p.header().name), c.name) << c.what;
        // The flag is checked apart from the name, because a path cut at 256 characters may have
        // lost the separator that marks it as a directory.
        EXPECT_EQ(p.header().pathEndsInSeparator, c.directory) << c.what;
    }
}

TEST(ParseMemberHeader, DirectoryTestLooksAtTheWholeStoredPath) {
    // 300 letters and the stored separator exceed the limit, so the path kept is the same with and
    // without a file name. The flag has to come from the full path: true for the directory alone,
    // false once a.txt follows.
    Bytes longDir(300, 'd');
    longDir.push_back(0xFF);
    ExpectPaths({
        {"300-byte directory and a name", {{0x02, longDir}, {0x01, Text("a.txt")}}, std::string(256, 'd'), false},
        {"300-byte directory alone", {{0x02, longDir}}, std::string(256, 'd'), true},
        {"directory alone", {{0x02, {'d', 0xFF}}}, "d\\", true},
        {"directory without 0xFF, empty name", {{0x02, Text("d")}, {0x01, {}}}, "d\\", true},
        {"name ending in a slash", {{0x01, Text("d/")}}, "d\\", true},
        {"Shift-JIS 0x5C ending a name", {{0x01, {0x83, 0x5C}}}, "\x83\x5C", false},
        {"no name at all", {}, "", false},
        // A directory whose last character is a high byte gets one separator.
        {"high byte, then 0xFF", {{0x02, {'c', 'a', 'f', 0xE9, 0xFF}}, {0x01, Text("x")}}, "caf\xE9\\x", false},
        {"high byte, no 0xFF", {{0x02, {'c', 'a', 'f', 0xE9}}, {0x01, Text("x")}}, "caf\xE9\\x", false},
        {"high byte directory alone", {{0x02, {'c', 'a', 'f', 0xE9, 0xFF}}}, "caf\xE9\\", true},
        {"stored 0x5C after 0xFF", {{0x02, {'a', 0xFF, 0x83, 0x5C}}, {0x01, Text("x")}}, "a\\\x83\x5C\\x", false},
    });
}

Bytes Utf16(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) Put16(b, u);
    return b;
}

TEST(ParseMemberHeader, NamesStoredOnlyInUtf16BecomeUtf8) {
    const Bytes name = Utf16({'n', 0xE9, 0x65E5, 0xD83D, 0xDE00, '.', 't'});  // é, 日, U+1F600
    // The unit 0xFFFF plays the part that the byte 0xFF has in 8-bit directories.
    const Bytes dir = Utf16({'d', 0xFFFF, 0xFC, 0xFFFF});                     // d\ü\  .
    // A surrogate pair becomes one four-byte character, while half a pair on its own becomes
    // U+FFFD, the bytes EF BF BD. The 8-bit and 16-bit forms are weighed separately for the name
    // and for the directory, so a path can mix them.
    ExpectPaths({
        {"name", {{0x44, name}}, "n\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80.t", false},
        {"directory and name", {{0x45, dir}, {0x44, Utf16({'x'})}}, "d\\\xC3\xBC\\x", false},
        {"directory alone", {{0x45, dir}}, "d\\\xC3\xBC\\", true},
        {"lone surrogate",
         {{0x44, Utf16({'a', 0xDC00, 'b'})}},
         "a\xEF\xBF\xBD"
         "b",
         false},
        {"stops at a zero unit", {{0x44, Utf16({'a', 0, 'b'})}}, "a", false},
        // Where 8-bit names exist they stand.
        {"8-bit name kept", {{0x01, Text("eight")}, {0x44, name}}, "eight", false},
        {"8-bit directory kept", {{0x45, dir}, {0x02, {'e', 0xFF}}, {0x44, Utf16({'x'})}}, "e\\x", false},
    });
    // Cut before a character that does not fit whole.
    Bytes wide;
    // 100 characters of three bytes each make 300 bytes. 85 of them fill 255; the next would end
    // at 258, past the limit of 256, so it is left out whole and no broken UTF-8 remains.
    for (int i = 0; i < 100; ++i) Put16(wide, 0x65E5);
    Parse cut(WithData(Level2Header({{0x44, wide}})));
    ASSERT_EQ(cut.result, HeaderParse::kParsed);
    EXPECT_EQ(std::strlen(cut.header().name), 255u);
}

TEST(ParseMemberHeader, PmarcHeadersAndTheirStub) {
    Parse pm(WithData(BaseHeader(0, Text("GPL-2."), {0x34, 0x12}, 4, 0, "-pm2-")));
    ASSERT_EQ(pm.result, HeaderParse::kParsed);
    EXPECT_STREQ(pm.header().method, "-pm2-");
    EXPECT_STREQ(pm.header().osName, "Unknown");

    Bytes stub = BaseHeader(0, Text("x"), {0x34, 0x12}, 4, 0, "-pms-");
    // The tail is a complete level-1 one with a first extended size of zero, so it is the PMarc
    // method at this level that gets the header refused.
    Bytes pmLevel1 = BaseHeader(1, Text("x"), {0x34, 0x12, 'M', 0, 0}, 4, 0, "-pm1-");
    for (const Bytes& bytes : {stub, pmLevel1}) {
        Parse p(WithData(bytes));
        EXPECT_EQ(p.result, HeaderParse::kNotAHeader);
    }
}

}  // namespace
