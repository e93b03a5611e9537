// The archive listing: the section, rows and their cells, the stop/resume
// protocol and the offset table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../../catalogue/listing.h"
#include "manifest.h"
#include "memory_stream.h"
#include "test_heap.h"

namespace {

using namespace testing_support;

// Runs the listing's entry points against archives built in memory and checks the recorded routine
// calls, the offset table and the ResumePoint left behind. A typical test builds members, joins
// them with Archive, opens an instance on the stream and calls VwStreamRead, then compares the
// rows with the names and offsets it started from. The instance carries its state from one read to
// the next, so tests that read more than once clear the recorded calls in between or restore a
// ResumePoint. The last tests run the same path over archive files on disk and compare the rows
// with a manifest.
Bytes Archive(const std::vector<Bytes>& members) {
    Bytes b;
    for (const Bytes& m : members) Append(b, m);
    b.push_back(0);
    return b;
}

// Offsets at which each member of `members` starts inside Archive(members).
std::vector<uint32_t> Offsets(const std::vector<Bytes>& members, uint32_t start = 0) {
    std::vector<uint32_t> offsets;
    for (const Bytes& m : members) {
        // The start is recorded before the size is added, so members of 30 and 40 bytes give 0 and
        // 30. The closing zero byte that Archive adds has no entry.
        offsets.push_back(start);
        start += uint32_t(m.size());
    }
    return offsets;
}

// Copies exactly entryCount entries, not entryCapacity, so spare slots never reach a comparison.
// Entries for skipped rows come through as kUnknownPosition.
std::vector<uint32_t> Table(const lzhf::FilterInstance* in) {
    return std::vector<uint32_t>(in->entryOffsets, in->entryOffsets + in->entryCount);
}

std::vector<std::string> Names(const std::vector<ListedRow>& rows) {
    std::vector<std::string> names;
    for (const ListedRow& r : rows) names.push_back(r.name);
    return names;
}

// The three data lengths differ (3, 2 and 1 bytes), so a walk with a fixed stride would miss a
// header.
std::vector<Bytes> ThreeMembers() {
    return {StoredMember("a.txt", Text("aaa")), StoredMember("b.txt", Text("bb")), StoredMember("c.txt", Text("c"))};
}

// An archive of `members` in memory, opened on an instance that records its calls.
struct OpenedArchive {
    std::vector<uint32_t> offsets;
    MemoryStream stream;
    // Declared after the stream it is opened on, so it is destroyed first, while that stream still
    // exists.
    OpenedInstance i;

    explicit OpenedArchive(const std::vector<Bytes>& members) : offsets(Offsets(members)), stream(Archive(members)) {
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(i.Open(stream), 0);
    }
    // Passes no position: each call goes on from the ResumePoint kept in the instance, so a second
    // Read continues the first unless Restore comes between them.
    int16_t Read() { return VwStreamRead(stream.stream(), i.in); }
    std::vector<std::string> RowNames() const { return Names(i.routines.Rows()); }
    // Takes the point by value so that callers can write it in braces as offset, row index and
    // third field, while VwSetData still gets an address.
    void Restore(lzhf::ResumePoint point) { VwSetData(&point, i.in); }
};

TEST(ArchiveSection, DeclaresKindNameOpenValueAndFourFields) {
    MemoryStream stream(Archive({}));
    OpenedInstance i;
    OpenRecord record{};
    record.openValue = 0xBEEF;
    // Calls the open entry point directly, since the test needs its own record: the 0xBEEF put
    // there must come back as the argument of call 90.
    ASSERT_EQ(VwStreamOpen(stream.stream(), LZHF_FILETYPE_PLAIN, "", &record, i.in), 0);
    // The section has to be described without touching the file. It is given a null stream, and
    // the seek count taken here must be unchanged afterwards.
    int seeksBefore = stream.seeks;
    EXPECT_EQ(VwStreamSection(nullptr, i.in), 0);

    using C = RoutineCall;
    // Order matters as much as content, because the whole call vector is compared. Between call 13
    // and call 17 each of the four fields is a group of three calls: 100, 101, 99.
    const std::vector<C> expected = {
        {18, {5, 0, 0}, ""},
        {19, {}, "Archive Section"},
        {90, {0xBEEF}, ""},
        {99, {84, 0x254BD0, 0, 0}, ""},
        {13, {}, ""},
        {100, {25, 0x10113, 5}, ""},
        {101, {0, 0x4000000, 0x1000C}, ""},
        {99, {79, 2, 0, 0}, ""},
        {100, {10, 0x10114, 5}, ""},
        {101, {0, 0x10000008, 0x20001}, ""},
        {99, {79, 2, 0, 0}, ""},
        {100, {18, 0x10115, 5}, ""},
        {101, {0x94688, 0x142B4100, 0x10001}, ""},
        {99, {79, 2, 0, 0}, ""},
        {100, {10, 0x1011F, 5}, ""},
        {101, {0x90000, 0, 0x2000C}, ""},
        {99, {79, 2, 0, 0}, ""},
        {17, {}, ""},
    };
    EXPECT_EQ(i.routines.calls, expected);
    EXPECT_EQ(stream.seeks, seeksBefore);
    EXPECT_FALSE(i.routines.userValuesWrong);
}

TEST(TextCell, CharacterCodesFollowTheBytePairRule) {
    // A lead byte joins the byte after it into one code, high byte first: 0x82 0xA0 becomes
    // 0x82A0, and 0x1F 0x41 becomes 0x1F41. 0x7F stands alone, and so does a 0x90 with no byte
    // left to pair with. The 256-byte case is the longest text accepted.
    const struct {
        std::string text;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"\x82\xA0\x41", {0x82A0, 0x41}},
        {"ab\x90", {0x61, 0x62, 0x90}},
        {"\x1F\x41", {0x1F41}},
        {"\x7F\x20", {0x7F, 0x20}},
        {"", {}},
        {std::string(256, 'z'), std::vector<uint32_t>(256, 'z')},
    };
    for (const auto& c : cases) {
        OpenedInstance i;
        lzhf::WriteTextCell(c.text.data(), uint32_t(c.text.size()), i.in);
        // Even an empty text opens its cell and ends it with special 13; only the characters in
        // between vary.
        std::vector<RoutineCall> expected{{LZHF_ROUTINE_OPEN_TEXT_CELL, {}, ""}};
        for (uint32_t code : c.codes) expected.push_back({LZHF_ROUTINE_EMIT_CHARACTER, {code}, ""});
        expected.push_back({LZHF_ROUTINE_EMIT_SPECIAL, {13}, ""});
        EXPECT_EQ(i.routines.calls, expected) << c.text.size();
    }
    // One byte over the limit writes nothing at all, not a shortened cell, so a caller with longer
    // text has to cut it to 256 bytes first.
    OpenedInstance tooLong;
    std::string text(257, 'z');
    lzhf::WriteTextCell(text.data(), 257, tooLong.in);
    EXPECT_TRUE(tooLong.routines.calls.empty());
}

TEST(Listing, EmptyArchivesEndTheSectionWithNoRow) {
    // An end mark and a file with no bytes at all must both count as a normal end: the answer is
    // 0, with the closing boundary {2, 0} and no abort.
    for (const Bytes& bytes : {Bytes{0}, Bytes{}}) {
        MemoryStream stream(bytes);
        OpenedInstance i;
        ASSERT_EQ(i.Open(stream), 0);
        EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 0);
        EXPECT_EQ(i.routines.Ids(), std::vector<int>{LZHF_ROUTINE_EMIT_BOUNDARY});
        EXPECT_EQ(i.routines.calls[0].args, (std::vector<uint32_t>{2, 0}));
        EXPECT_EQ(i.in->entryCount, 0);
        // After the walk ends, the instance must no longer hold a read buffer or a window view.
        EXPECT_EQ(i.in->readBuffer, nullptr);
        EXPECT_EQ(i.in->views.window, nullptr);
    }
}

TEST(Listing, NotAHeaderAbortsWithNoRow) {
    Bytes bytes = Text("PK\x03\x04 this is no LZH archive");
    bytes.resize(200, ' ');
    MemoryStream stream(bytes);
    OpenedInstance i;
    // Opening succeeds even on bytes that are no archive; the failure shows only when the first
    // header is read.
    ASSERT_EQ(i.Open(stream), 0);
    EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 1);
    EXPECT_EQ(i.routines.Ids(), std::vector<int>{LZHF_ROUTINE_ABORT_PROCESSING});
    EXPECT_EQ(i.routines.calls[0].args, std::vector<uint32_t>{0});
    EXPECT_EQ(i.in->errorFlag, 1);
    EXPECT_EQ(i.in->entryCount, 0);
}

TEST(Listing, RowsCarryNameSizeModifiedAndTypeAndSkipDirectories) {
    // A zero time stamp is not passed through to the row: the Modified cell is expected to hold
    // 0x21223801 instead.
    Bytes undated = StoredMember("b.txt", Text("12345"), 0);
    // A Shift-JIS name ending in 0x83 0x5C is a file, not a directory.
    std::vector<Bytes> members = {
        BaseHeader(0, Text("dir\\"), {0x34, 0x12, 'M'}, 0, 0x2B290DD4, "-lhd-"),
        StoredMember("dir\\a.txt", Text("hello")),
        undated,
        Level2Header({{0x02, Text("sub")}}, 0, 1000000000, 'U', 0, "-lhd-"),
        StoredMember("\x83\x5C", Text("x")),
    };
    MemoryStream stream(Archive(members));
    OpenedInstance i;
    ASSERT_EQ(i.Open(stream), 0);
    EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 0);

    std::vector<ListedRow> rows = i.routines.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"dir\\a.txt", "b.txt", "\x83\x5C"}));
    EXPECT_EQ(rows[0].size, 5u);
    EXPECT_EQ(rows[0].modified, 0x2B290DD4u);
    EXPECT_EQ(rows[0].type, "MSDOS");
    EXPECT_EQ(rows[1].modified, 0x21223801u);
    std::vector<uint32_t> offsets = Offsets(members);
    // The table is indexed by row, not by member. The directories at members 0 and 3 take no slot,
    // so row 2 maps to member 4.
    EXPECT_EQ(Table(i.in), (std::vector<uint32_t>{offsets[1], offsets[2], offsets[4]}));
    EXPECT_EQ(i.routines.calls.back().args, (std::vector<uint32_t>{2, 0}));

    // Each row: text cell, two value cells, text cell, record boundary.
    std::vector<int> ids = i.routines.Ids();
    std::vector<int> firstRow(ids.begin(), ids.begin() + 4);
    EXPECT_EQ(firstRow, (std::vector<int>{103, 1, 1, 1}));
}

TEST(Listing, NextHeaderFollowsTheSizesOfEachLevel) {
    // At offset 1000: a level-0 header of size byte 30 and 100 data bytes
    // leads to 1132; a level-2 header of length 60 with 100 bytes, to 1160.
    Bytes level0 = BaseHeader(0, Text("0123456789"), {}, 100);
    // The size byte leaves out the header's first two bytes, so the step is 1000 + 30 + 2 + 100 =
    // 1132. At level 2 the length covers the whole header: 1000 + 60 + 100 = 1160. These asserts
    // keep the worked sums true if the header builders change.
    ASSERT_EQ(level0[0], 30);
    Append(level0, Bytes(100, 'd'));
    Bytes level2 = Level2Header({{0x01, Bytes(31, 'n')}}, 100);
    ASSERT_EQ(level2[0], 60);
    Append(level2, Bytes(100, 'd'));
    for (const Bytes& member : {level0, level2}) {
        Bytes bytes(1000, 'p');
        Append(bytes, member);
        Append(bytes, StoredMember("next", {}));
        bytes.push_back(0);
        MemoryStream stream(bytes);
        OpenedInstance i;
        ASSERT_EQ(i.Open(stream), 0);
        // Starts the walk behind 1000 filler bytes that are no header. Row index 0 keeps the table
        // free of unknown entries in front.
        lzhf::ResumePoint start{1000, 0, 0};
        VwSetData(&start, i.in);
        EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 0);
        EXPECT_EQ(Table(i.in), (std::vector<uint32_t>{1000, uint32_t(1000 + member.size())}));
    }
}

TEST(Listing, Level3AmongOtherLevelsIsListedAndSteppedOver) {
    Bytes level3 = Level3Header({{0x00, {0, 0}}, {0x01, Text("three.txt")}}, 5);
    Append(level3, Text("33333"));
    Bytes level2 = Level2Header({{0x01, Text("two.txt")}}, 2);
    Append(level2, Text("22"));
    OpenedArchive a({StoredMember("zero.txt", Text("0")), level3, level2});
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.RowNames(), (std::vector<std::string>{"zero.txt", "three.txt", "two.txt"}));
    // A wrong step over the level-3 member would lose two.txt or record a wrong offset for it, so
    // all three offsets are compared.
    EXPECT_EQ(Table(a.i.in), a.offsets);
    EXPECT_EQ(a.i.routines.calls.back().args, (std::vector<uint32_t>{2, 0}));
}

// Writes the data's true length into the header, so Offsets matches where a walk should land.
// Tests that need other sizes add an extended header 0x42, which overrides this one.
Bytes Level2Member(const std::vector<Extended>& chain, const Bytes& data, const char* method = "-lh0-") {
    Bytes m = Level2Header(chain, uint32_t(data.size()), 1000000000, 'U', 0, method);
    Append(m, data);
    return m;
}

TEST(Listing, NoMemberIsHiddenByItsDirectoryHeaders) {
    // The joined path would be 300 + 1 + 5 = 306 characters. The row shows only the first 256, so
    // the file name is cut off, yet the member must still be listed.
    Bytes longDir(300, 'd');
    longDir.push_back(0xFF);
    // Ten thousand directory headers must not add up to one endless path: the expected name holds
    // a single "r", with its 0xFF shown as a backslash.
    std::vector<Extended> repeated(10000, Extended{0x02, {'r', 0xFF}});
    repeated.push_back({0x01, Text("in-r.txt")});
    std::vector<Bytes> members = {
        Level2Member({{0x02, longDir}, {0x01, Text("a.txt")}}, Text("a")),
        Level2Member(repeated, Text("r")),
        // A path ending in a separator with data behind it is listed.
        Level2Member({{0x02, {'f', 'u', 'l', 'l', 0xFF}}}, Text("xyz")),
        Level2Member({{0x02, {'e', 'm', 'p', 't', 'y', 0xFF}}}, {}, "-lhd-"),
        StoredMember("last.txt", Text("z")),
    };
    OpenedArchive a(members);
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.RowNames(), (std::vector<std::string>{std::string(256, 'd'), "r\\in-r.txt", "full\\", "last.txt"}));
    EXPECT_EQ(Table(a.i.in), (std::vector<uint32_t>{a.offsets[0], a.offsets[1], a.offsets[2], a.offsets[4]}));
    EXPECT_EQ(a.i.routines.calls.back().args, (std::vector<uint32_t>{2, 0}));
}

TEST(Listing, MembersBeyondThirtyTwoBits) {
    // A member over 4 GiB whose data fits before 4 GiB shows the largest Size.
    Bytes big = Level2Member({{0x01, Text("big")}, {0x42, WideSizes(3, 0x100000001ull)}}, Text("abc"), "-lh5-");
    OpenedArchive fits({big, StoredMember("after", Text("x"))});
    EXPECT_EQ(fits.Read(), 0);
    std::vector<ListedRow> rows = fits.i.routines.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size, 0xFFFFFFFFu);
    EXPECT_EQ(rows[1].name, "after");

    // Data that runs past 4 GiB: the member is listed, the next header is
    // out of reach, and the listing fails after the row's boundary.
    Bytes far = Level2Member({{0x01, Text("far")}, {0x42, WideSizes(0x100000000ull, 0x100000000ull)}}, {});
    OpenedArchive beyond({StoredMember("first", Text("1")), far, StoredMember("unreached", Text("x"))});
    EXPECT_EQ(beyond.Read(), 1);
    EXPECT_EQ(beyond.RowNames(), (std::vector<std::string>{"first", "far"}));
    EXPECT_EQ(Table(beyond.i.in), (std::vector<uint32_t>{beyond.offsets[0], beyond.offsets[1]}));
    // The row has to be closed before the failure is reported, so the last two calls are the
    // boundary and then the abort.
    std::vector<int> ids = beyond.i.routines.Ids();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], LZHF_ROUTINE_EMIT_BOUNDARY);
    EXPECT_EQ(ids.back(), LZHF_ROUTINE_ABORT_PROCESSING);
    EXPECT_EQ(beyond.i.in->resume.resumeOffset, lzhf::kUnknownPosition);

    // A 64-bit size that would wrap the offset sum round to this header.
    Bytes wrap = Level2Member({{0x01, Text("wrap")}, {0x42, WideSizes(~uint64_t{0} - 40, 1)}}, {});
    OpenedArchive wrapped({wrap, StoredMember("unreached", Text("x"))});
    EXPECT_EQ(wrapped.Read(), 1);
    EXPECT_EQ(wrapped.RowNames(), std::vector<std::string>{"wrap"});
    EXPECT_EQ(wrapped.i.in->resume.resumeOffset, lzhf::kUnknownPosition);
}

TEST(Listing, PmarcArchivesPlainAndSelfExtracting) {
    // A member, the end mark, and CP/M's 0x1A fill to a 128-byte record.
    Bytes member = BaseHeader(0, Text("GPL-2."), {0x34, 0x12}, 3, 0, "-pm0-");
    Append(member, Text("abc"));
    Bytes plain = member;
    plain.push_back(0);
    plain.resize(128, 0x1A);

    // A self-extractor begins with a "-pms-" pseudo-header whose packed size
    // spans the program.
    Bytes program = BaseHeader(0, Text("PMsfx"), {0x34, 0x12}, 200, 0, "-pms-");
    // Offset 20 is where an LZH header keeps its level, and 0x56 is no valid level. The
    // pseudo-header must still be stepped over by its packed size.
    program[20] = 0x56;
    program.resize(program.size() + 200, 0xC9);
    Bytes selfExtracting = program;
    Append(selfExtracting, plain);

    for (const auto& [bytes, fileType] : {std::pair<Bytes, uint16_t>{plain, LZHF_FILETYPE_PLAIN},
                                          std::pair<Bytes, uint16_t>{selfExtracting, LZHF_FILETYPE_SELF_EXTRACTING}}) {
        MemoryStream stream(bytes);
        OpenedInstance i;
        ASSERT_EQ(i.Open(stream, fileType), 0);
        // A self-extractor's archive starts right after the pseudo-header and its 200 bytes. PMsfx
        // must not appear as a row.
        EXPECT_EQ(i.in->archiveStart, fileType == LZHF_FILETYPE_PLAIN ? 0u : program.size());
        EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 0);
        EXPECT_EQ(Names(i.routines.Rows()), std::vector<std::string>{"GPL-2."});
        EXPECT_EQ(i.routines.calls.back().args, (std::vector<uint32_t>{2, 0}));
    }
}

TEST(Listing, StopsAtTheHostsRequestAndResumesWithTheNextRow) {
    OpenedArchive a(ThreeMembers());
    // Rows count from 0, so the stop comes after b.txt. A stop answers 0, just as the end does;
    // the last boundary tells them apart, a record boundary here and {2, 0} at the end.
    a.i.routines.stopAfterRow = 1;
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.RowNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    lzhf::ResumePoint saved{};
    VwGetData(&saved, a.i.in);
    // The saved point names the next row, not the last one written: index 2 with c.txt's offset.
    EXPECT_EQ(saved.entryIndex, 2);
    EXPECT_EQ(saved.resumeOffset, a.offsets[2]);
    EXPECT_EQ(a.i.routines.calls.back().args[0], uint32_t{LZHF_BOUNDARY_RECORD});

    a.i.routines.calls.clear();
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.RowNames(), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(Table(a.i.in), a.offsets);

    // Listing again at the end walks nothing and ends again.
    a.i.routines.calls.clear();
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.i.routines.Ids(), std::vector<int>{LZHF_ROUTINE_EMIT_BOUNDARY});
}

TEST(Listing, RestoredResumePointListsAgainWithoutChangingTheTable) {
    OpenedArchive a(ThreeMembers());
    a.i.routines.stopAfterRow = 0;
    ASSERT_EQ(a.Read(), 0);
    lzhf::ResumePoint afterRow0{};
    VwGetData(&afterRow0, a.i.in);
    // Runs on to the end although stopAfterRow is still 0, which leaves a full table before the
    // older point is restored.
    ASSERT_EQ(a.Read(), 0);
    ASSERT_EQ(Table(a.i.in), a.offsets);

    // Listing b.txt again would put its true offset back if known entries were overwritten, so the
    // planted value must survive.
    a.i.in->entryOffsets[1] = 0xABCD;  // a row listed again must not be recorded again
    a.Restore(afterRow0);
    a.i.routines.calls.clear();
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.RowNames(), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(a.i.in->entryCount, 3);
    EXPECT_EQ(Table(a.i.in), (std::vector<uint32_t>{a.offsets[0], 0xABCD, a.offsets[2]}));
}

TEST(Listing, ResumePointInAFreshInstanceMarksSkippedRowsUnknown) {
    // Index 2 fits in the first 64 slots; 200 and 1000 are beyond even one doubling to 128, so
    // growth has to go on until the index fits.
    for (uint16_t index : {uint16_t{2}, uint16_t{200}, uint16_t{1000}}) {
        OpenedArchive fresh(ThreeMembers());
        fresh.Restore({fresh.offsets[2], index, 0});
        EXPECT_EQ(fresh.Read(), 0);
        EXPECT_EQ(fresh.RowNames(), std::vector<std::string>{"c.txt"});
        ASSERT_EQ(fresh.i.in->entryCount, index + 1);
        EXPECT_GT(fresh.i.in->entryCapacity, uint32_t{index});
        std::vector<uint32_t> expected(index, lzhf::kUnknownPosition);
        expected.push_back(fresh.offsets[2]);
        EXPECT_EQ(Table(fresh.i.in), expected) << index;
    }
}

TEST(Listing, ListingFromTheStartLearnsRowsARestoredResumePointSkipped) {
    OpenedArchive fresh(ThreeMembers());
    fresh.Restore({fresh.offsets[2], 2, 0});
    ASSERT_EQ(fresh.Read(), 0);
    // Unlike an offset already recorded, an unknown entry is filled in when its row is listed
    // later, so rows 0 and 1 gain their true offsets here.
    fresh.Restore({fresh.offsets[0], 0, 0});
    ASSERT_EQ(fresh.Read(), 0);
    EXPECT_EQ(Table(fresh.i.in), fresh.offsets);
}

std::vector<Bytes> NumberedMembers(size_t count) {
    std::vector<Bytes> members;
    // Data lengths run from 0 to 6 and names grow with their digits, so offsets are not evenly
    // spaced.
    for (size_t m = 0; m < count; ++m) members.push_back(StoredMember("f" + std::to_string(m), Bytes(m % 7, 'x')));
    return members;
}

TEST(Listing, TableGrowsFrom64To128AndKeepsItsOffsets) {
    OpenedArchive a(NumberedMembers(65));
    EXPECT_EQ(a.Read(), 0);
    EXPECT_EQ(a.i.in->entryCapacity, 128u);
    EXPECT_EQ(Table(a.i.in), a.offsets);
}

TEST(Listing, RefusedGrowthEmitsTheRowThenAborts) {
    OpenedArchive a(NumberedMembers(66));
    // Rows 0 to 63 fill all 64 slots, so the next read has to grow the table for its first row.
    // Heap refusal is switched on only after this stop, to hit that growth.
    a.i.routines.stopAfterRow = 63;
    ASSERT_EQ(a.Read(), 0);
    a.i.routines.calls.clear();

    testheap::RefuseRequest(0);
    EXPECT_EQ(a.Read(), 1);
    testheap::RefuseNothing();
    EXPECT_EQ(a.i.routines.Count(LZHF_ROUTINE_OPEN_TEXT_CELL), 2);  // the row, without its boundary
    EXPECT_EQ(a.i.routines.Count(LZHF_ROUTINE_EMIT_BOUNDARY), 0);
    EXPECT_EQ(a.i.routines.calls.back().id, LZHF_ROUTINE_ABORT_PROCESSING);
    // The row was not recorded, so the index stays at 64, while the offset has already moved on to
    // member 65. The old table keeps its size and its 64 offsets.
    EXPECT_EQ(a.i.in->resume.entryIndex, 64);
    EXPECT_EQ(a.i.in->resume.resumeOffset, a.offsets[65]);
    EXPECT_EQ(a.i.in->entryCapacity, 64u);
    EXPECT_EQ(Table(a.i.in), std::vector<uint32_t>(a.offsets.begin(), a.offsets.begin() + 64));
}

TEST(Listing, RowPastThe16BitIndexEndsTheListingBeforeIt) {
    // Row 0xFFFE is the last one entryIndex can number: c.txt, after it, is
    // not written at all, and the ResumePoint names its header.
    OpenedArchive a({StoredMember("a.txt", Text("aaa")), StoredMember("b.txt", Text("bb")), StoredMember("dir\\", {}),
                     StoredMember("c.txt", Text("c"))});
    // Starts at b.txt as row 0xFFFE, which reaches the limit without building 65535 members. The
    // rows before it are marked unknown.
    a.Restore({a.offsets[1], 0xFFFE, 0});
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.RowNames(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(a.i.routines.Count(LZHF_ROUTINE_OPEN_TEXT_CELL), 2);  // b.txt's two, none of c.txt's
    EXPECT_EQ(a.i.routines.calls.back().id, LZHF_ROUTINE_ABORT_PROCESSING);
    EXPECT_EQ(a.i.in->entryCount, 0xFFFF);
    EXPECT_EQ(a.i.in->entryOffsets[0xFFFE], a.offsets[1]);
    EXPECT_EQ(a.i.in->resume.entryIndex, 0xFFFF);
    // The directory between b.txt and c.txt needs no row number, so it is still passed: the offset
    // is member 3's, not member 2's.
    EXPECT_EQ(a.i.in->resume.resumeOffset, a.offsets[3]);
    // Asked again, it ends the same way.
    a.i.routines.calls.clear();
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.i.routines.Count(LZHF_ROUTINE_OPEN_TEXT_CELL), 0);
    EXPECT_EQ(a.i.in->resume.resumeOffset, a.offsets[3]);
}

TEST(Listing, SizesThatWrapPastFourGigabytesFailInsteadOfLooping) {
    // An entry whose packed size would bring a 32-bit walk back onto itself:
    // it carries data, so it is listed, and nothing lies within reach after it.
    Bytes loop = BaseHeader(0, Text("d\\"), {0x34, 0x12, 'M'}, 0u - 27u, 0x2B290DD4, "-lhd-");
    ASSERT_EQ(loop.size(), 27u);
    OpenedArchive a({loop});
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.RowNames(), std::vector<std::string>{"d\\"});
    EXPECT_EQ(a.i.routines.calls.back().id, LZHF_ROUTINE_ABORT_PROCESSING);
    EXPECT_EQ(a.i.in->resume.resumeOffset, lzhf::kUnknownPosition);
    // A later call has nowhere to start.
    a.i.routines.calls.clear();
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.i.routines.Ids(), std::vector<int>{LZHF_ROUTINE_ABORT_PROCESSING});
}

TEST(Listing, FailedTellEndsTheWalkAfterTheRowItCanPlace) {
    OpenedArchive a(ThreeMembers());
    // Set after the constructor has opened the archive, so only the read sees the failure. The
    // first row's offset is already known to be 0; the one after it cannot be placed.
    a.stream.tellFails = true;
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.RowNames(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(a.i.in->resume.resumeOffset, lzhf::kUnknownPosition);
    EXPECT_EQ(Table(a.i.in), std::vector<uint32_t>{0});
}

TEST(Listing, SeekThatDoesNotLandEndsTheWalkAfterTheRowItCanPlace) {
    // The stream stays in the first member's data, whose zero bytes would
    // read as the end of the archive.
    OpenedArchive a({StoredMember("a.txt", Bytes(3, 0)), StoredMember("b.txt", Text("bb"))});
    // Without a check of where the seek landed, the zero data bytes would end the listing with
    // answer 0 and silently drop b.txt.
    a.stream.seeksFail = true;
    EXPECT_EQ(a.Read(), 1);
    EXPECT_EQ(a.RowNames(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(a.i.routines.calls.back().id, LZHF_ROUTINE_ABORT_PROCESSING);
    EXPECT_EQ(a.i.in->resume.resumeOffset, lzhf::kUnknownPosition);
}

TEST(Listing, FortyThousandMembersRecordFortyThousandOffsets) {
    // Above 32767, so a count or index held as signed 16 bits would turn negative, and below the
    // 0xFFFF limit. Doubling from 64, the first capacity that holds 40000 is 65536.
    constexpr int kMembers = 40000;
    Bytes bytes;
    std::vector<uint32_t> offsets;
    for (size_t m = 0; m < kMembers; ++m) {
        offsets.push_back(uint32_t(bytes.size()));
        Append(bytes, StoredMember("m" + std::to_string(m), Bytes(m % 3, 'x')));
    }
    bytes.push_back(0);
    MemoryStream stream(std::move(bytes));
    OpenedInstance i;
    ASSERT_EQ(i.Open(stream), 0);
    EXPECT_EQ(VwStreamRead(stream.stream(), i.in), 0);
    EXPECT_EQ(i.routines.rowsSeen, kMembers);
    EXPECT_EQ(i.in->entryCount, kMembers);
    EXPECT_EQ(i.in->entryCapacity, 65536u);
    EXPECT_EQ(Table(i.in), offsets);
}

// ---------------------------------------------------------------------------
// Archives made by real archivers, against their manifests.

struct Listed {
    int16_t openAnswer = 0;
    int16_t readAnswer = 0;
    std::vector<ListedRow> rows;
};

Listed ListFile(const std::string& path, uint16_t fileType) {
    Listed listed;
    MemoryStream stream(ReadFileBytes(path));
    OpenedInstance i;
    listed.openAnswer = i.Open(stream, fileType);
    // A refused open leaves readAnswer at 0 and the rows empty, which is why endings with an open
    // answer of -2 are written {-2, 0, 0}.
    if (listed.openAnswer != 0) return listed;
    listed.readAnswer = VwStreamRead(stream.stream(), i.in);
    listed.rows = i.routines.Rows();
    EXPECT_EQ(i.in->entryCount, listed.rows.size()) << path;
    return listed;
}

// How an archive that does not list in full ends: the open's and the
// listing's answers, and how many of the manifest's rows come before.
struct Ending {
    int16_t openAnswer;
    int16_t readAnswer;
    size_t rows;
    const char* why;
};

// An archive named in endings is held to those answers and to the manifest's first rows; any other
// must answer 0 twice and match in full.
void CheckFolder(const std::string& folder, bool realWorld, const std::map<std::string, Ending>& endings) {
    int checked = 0;
    for (const manifest::Archive& archive : manifest::Read(folder)) {
        SCOPED_TRACE(archive.name);
        Listed listed = ListFile(folder + "/" + archive.name,
                                 archive.archiveOffset() > 0 ? LZHF_FILETYPE_SELF_EXTRACTING : LZHF_FILETYPE_PLAIN);
        ++checked;
        auto ending = endings.find(archive.name);
        bool partial = ending != endings.end();
        SCOPED_TRACE(partial ? ending->second.why : "lists in full");
        EXPECT_EQ(listed.openAnswer, partial ? ending->second.openAnswer : 0);
        EXPECT_EQ(listed.readAnswer, partial ? ending->second.readAnswer : 0);

        std::vector<manifest::Row> expected = manifest::ExpectedRows(archive, realWorld);
        // Only ever shortens the list: a plain resize to a larger count would add blank rows to
        // the expectation.
        if (partial && expected.size() > ending->second.rows) expected.resize(ending->second.rows);
        std::vector<std::string> got;
        for (const ListedRow& r : listed.rows) got.push_back(manifest::Describe(r.name, r.size, r.modified, r.type));
        EXPECT_EQ(got, manifest::Describe(expected));
    }
    // Fails when the manifest yields no archives, which would otherwise pass without comparing
    // anything.
    EXPECT_GT(checked, 0);
}

TEST(CorpusListing, ArchiverMadeArchivesMatchTheirManifest) {
    CheckFolder(std::string(LZHF_TEST_DATA) + "/corpus", false,
                {
                    {"damaged-header-size.lzh", {0, 1, 2, "third header's size byte too small"}},
                    {"damaged-truncated.lzh", {0, 0, 2, "the file ends in the second member's data"}},
                });
}

TEST(CorpusListing, HistoricalArchiversMatchTheirManifest) {
    CheckFolder(std::string(LZHF_TEST_DATA) + "/corpus/realworld", true,
                {
                    {"explzh_723/declha_sfx_ansi.exe", {-2, 0, 0, "archive starts at 36352"}},
                    {"lhmelt_16536/sfx_winsfx_213.exe", {-2, 0, 0, "archive starts at 14970"}},
                    {"lha_amiga_122/sfx.run", {-2, 0, 0, "archive starts at 6112"}},
                });
}

}  // namespace
