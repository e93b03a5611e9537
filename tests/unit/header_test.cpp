// The filter's header parse: the grammar read through the host stream into
// the host interface's record.  What the grammar itself reads is tested in
// header_grammar_test.cpp; here, where the stream is left, how it is read,
// the flag, and the record's own widths.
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

TEST(ParseMemberHeader, NotAHeaderSetsTheFlag) {
    Parse p(WithData(BaseHeader(0, Text("a"), {0x34, 0x12, 'M'}, 0, 0x2B290DD4, "-xh5-"), std::string(60, 'x')));
    EXPECT_EQ(p.result, HeaderParse::kNotAHeader);
    EXPECT_EQ(p.errorFlag, 1);
}

TEST(ParseMemberHeader, LeavesTheStreamAtTheData) {
    Bytes level2Padded = Level2Header({{0x01, Text("a.txt")}}, 0, 1000000000, 'U', 3);
    Append(level2Padded, {0, 0, 0});
    Bytes level3Padded = Level3Header({{0x01, Text("a")}}, 0, 3, 3);
    Append(level3Padded, {0, 0, 0});
    const struct {
        const char* what;
        Bytes header;
    } cases[] = {
        // Shorter than the bytes a level-2 header needs: the parse reads ahead and comes back.
        {"22-byte level 0", BaseHeader(0, Text("x"), {})},
        {"level 0 with a UNIX area", BaseHeader(0, Text("u"), {0x34, 0x12, 'U', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"level 1 chain", Level1Header(Text(""), {{0x01, Text("file.txt")}, {0x50, {0xA4, 0x81}}})},
        {"level 2 without a chain", Level2Header({})},
        {"level 2 length short of its chain", Level2Header({{0x01, Text("a.txt")}}, 4, 1000000000, 'K', -2)},
        {"level 2 padding", level2Padded},
        {"level 2 of 256 bytes", Level2Header({{0x01, Bytes(227, 'n')}})},
        {"level 2 longer than the fixed part's buffer", Level2Header({{0x01, Bytes(300, 'n')}, {0x02, Text("d")}})},
        {"level 3 padding", level3Padded},
    };
    for (const auto& c : cases) {
        Parse p(WithData(c.header));
        ASSERT_EQ(p.result, HeaderParse::kParsed) << c.what;
        EXPECT_EQ(p.header().dataOffset, c.header.size()) << c.what;
        EXPECT_EQ(p.stream.position, c.header.size()) << c.what;
    }
}

TEST(ParseMemberHeader, FillsTheHostInterfacesRecord) {
    // Level 2: the DOS fields follow byte 15's UNIX time; unixTime is 0x54's alone.
    Parse two(WithData(Level2Header({{0x01, Text("a")}, {0x54, {0x00, 0xCA, 0x9A, 0x3B}}}, 0, 315532799)));
    ASSERT_EQ(two.result, HeaderParse::kParsed);
    EXPECT_EQ(two.header().unixTime, 1000000000u);
    EXPECT_EQ(two.header().dosDate, 0x0021);
    EXPECT_EQ(two.header().dosTime, 0xBF7D);
    EXPECT_EQ(two.header().extendedSize, 0);
    EXPECT_STREQ(two.header().osName, "UNIX");
    EXPECT_STREQ(two.header().method, "-lh5-");

    Parse one(WithData(Level1Header(Text("f"), {{0x41, Bytes(7)}, {0x42, Bytes(4)}})));
    ASSERT_EQ(one.result, HeaderParse::kParsed);
    EXPECT_EQ(one.header().extendedSize, 17);
    EXPECT_STREQ(one.header().osName, "MSDOS");
    EXPECT_EQ(one.header().dosDate, 0x2B29);
    EXPECT_EQ(one.header().dosTime, 0x0DD4);

    // The name field holds 256 characters and a zero; whether the path
    // names a directory is told from all of it.
    Bytes longDir(300, 'd');
    longDir.push_back(0xFF);
    Parse cut(WithData(Level2Header({{0x02, longDir}})));
    ASSERT_EQ(cut.result, HeaderParse::kParsed);
    EXPECT_EQ(std::string(cut.header().name), std::string(256, 'd'));
    EXPECT_EQ(cut.header().pathEndsInSeparator, 1);

    // An OS-9/68k area's permission word is no UNIX mode.
    Parse k(WithData(BaseHeader(0, Text("n"), Bytes{0x34, 0x12, 'K', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x27, 0, 5, 0, 7, 0})));
    ASSERT_EQ(k.result, HeaderParse::kParsed);
    EXPECT_EQ(k.header().unixMode, 0);
    EXPECT_EQ(k.header().unixUid, 5);
    EXPECT_STREQ(k.header().osName, "Unknown");
    EXPECT_EQ(k.header().osId, 'K');

    // A chain cut by the stream's end keeps what was read; the driver is told.
    const Bytes whole = Level2Header({{0x01, Text("a.txt")}, {0x02, Text("dir")}, {0x50, {1, 2}}});
    Parse chainCut(Bytes(whole.begin(), whole.end() - 11));
    ASSERT_EQ(chainCut.result, HeaderParse::kParsed);
    EXPECT_EQ(chainCut.errorFlag, 0);
    EXPECT_STREQ(chainCut.header().name, "a.txt");
    EXPECT_EQ(chainCut.instance.in->headerCutShort, 1);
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

}  // namespace
