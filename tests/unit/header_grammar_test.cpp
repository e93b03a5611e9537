// The header grammar over bytes in memory: every level, the extended
// headers, names and directories, the level-0 extension areas, the
// header's own checks, and every way bytes are refused as a header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../format/crc16.h"
#include "../../format/dos_time.h"
#include "../../format/header.h"
#include "../../format/header_run.h"
#include "../../format/os.h"
#include "../../format/path.h"
#include "memory_stream.h"
#include "read_header.h"

namespace {

using namespace testing_support;
using lzhf::format::HeaderResult;

// Takes the header by value, so a caller's copy stays as it was. The bytes are added whatever
// packed size the header states, so the data length found must come from the header.
Bytes WithData(Bytes header, const std::string& data = "DATA") {
    Append(header, Text(data));
    return header;
}

// A level-2 chain, the path it gives and whether that names a directory.
struct PathCase {
    const char* what;
    std::vector<Extended> chain;
    std::string name;
    bool directory;
};

// Puts each chain into a level-2 header and compares the joined path and the directory flag. A
// smaller capacity cuts the path; with the default it comes back whole.
void ExpectPaths(const std::vector<PathCase>& cases, uint32_t capacity = kWhole) {
    for (const PathCase& c : cases) {
        Read r(WithData(Level2Header(c.chain)), capacity);
        // A failed ASSERT leaves this function and skips the remaining cases, but the calling test
        // carries on after the call.
        ASSERT_EQ(r.result, HeaderResult::kHeader) << c.what;
        EXPECT_EQ(r.path, c.name) << c.what;
        EXPECT_EQ(r.directory, c.directory) << c.what;
        EXPECT_EQ(lzhf::format::IsDirectoryEntry(r.directory, r.f.dataSize, r.f.originalSize), c.directory) << c.what;
    }
}

uint32_t Dos(uint32_t unixTime) {
    uint32_t dos = 0;
    lzhf::format::UnixTimeToDos(unixTime, &dos);
    return dos;
}

TEST(UnixTimeToDos, ConvertsInUtcAndClampsTo1980) {
    // The date is the high word: year - 1980 from bit 9, month from bit 5, then the day.
    // 2001-09-09 gives 21 << 9 | 9 << 5 | 9 = 0x2B29, and 01:46:40 gives 1 << 11 | 46 << 5 | 20 =
    // 0x0DD4, with seconds counted in twos. A time before 1980 has its date replaced but keeps its
    // time of day, so 23:59:59 becomes 0xBF7D.
    const struct {
        uint32_t unixTime, dos;
    } cases[] = {
        {1000000000, 0x2B290DD4},  // 2001-09-09 01:46:40
        {951782400, 0x285D0000},   // 2000-02-29, a leap day
        {0, 0x00210000},           // 1980-01-01 00:00:00
        {315532799, 0x0021BF7D},   // 1979-12-31 23:59:59: 1980-01-01, own time, even second
        {978220800, 0x299F0000},   // 2000-12-31, the last day of a leap year
        {1262304000, 0x3C210000},  // 2010-01-01
    };
    for (const auto& c : cases) EXPECT_EQ(Dos(c.unixTime), c.dos) << c.unixTime;
}

TEST(DosDateTime, NamesOnlyDaysThatExist) {
    auto dos = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0, uint32_t minute = 0,
                  uint32_t second = 0) {
        // Nothing is range-checked here, on purpose for the cases below: month 13, hour 24 and
        // minute 60 still fit their bit fields, so the wrong value reaches the check without
        // spilling into a neighbour.
        return ((year - 1980) << 9 | month << 5 | day) << 16 | hour << 11 | minute << 5 | second / 2;
    };
    // The two leap-year cases test the century rule: 2000 is divisible by 400 and has a 29
    // February, while 2100 is not and has none. The value 0 fails because its month and day are
    // both 0.
    const struct {
        uint32_t value;
        bool valid;
    } cases[] = {
        {dos(2001, 9, 9, 1, 46, 40), true},
        {dos(2000, 2, 29), true},
        {dos(2100, 2, 29), false},
        {dos(2023, 2, 29), false},
        {dos(2023, 4, 31), false},
        {dos(2023, 12, 31, 23, 59, 58), true},
        {dos(2023, 0, 1), false},
        {dos(2023, 13, 1), false},
        {dos(2023, 1, 0), false},
        {dos(2023, 1, 1, 24), false},
        {dos(2023, 1, 1, 0, 60), false},
        {dos(2023, 1, 1) | 30, false},  // 60 seconds
        {0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(lzhf::format::IsValidDosDateTime(c.value), c.valid) << std::hex << c.value;
    // The same value as in the conversion test, taken apart again. The seconds field holds 20 and
    // must come back doubled as 40.
    const lzhf::format::DosFields f = lzhf::format::SplitDosDateTime(0x2B290DD4);
    EXPECT_EQ(f.year, 2001u);
    EXPECT_EQ(f.month, 9u);
    EXPECT_EQ(f.day, 9u);
    EXPECT_EQ(f.hour, 1u);
    EXPECT_EQ(f.minute, 46u);
    EXPECT_EQ(f.second, 40u);
}

TEST(SystemName, NamesTheKnownSystemBytes) {
    EXPECT_STREQ(lzhf::format::SystemName('K'), "OS-9/68k");
    EXPECT_STREQ(lzhf::format::SystemName(0), "generic");
    // SystemName answers null for a byte it does not know, so its result needs a check before use.
    EXPECT_EQ(lzhf::format::SystemName('Q'), nullptr);
    EXPECT_STREQ(lzhf::format::ListedSystemName('M'), "MSDOS");
    // The listing's names are a smaller set: 'K' has a name above but is listed as "Unknown",
    // which is a string and not null.
    EXPECT_STREQ(lzhf::format::ListedSystemName('K'), "Unknown");
}

TEST(EndsInSeparator, ReadsCharactersByBytePairs) {
    using lzhf::format::EndsInSeparator;
    // The last byte alone cannot decide, since 0x5C may be the second half of a two-byte
    // character. The text has to be walked from its start: in 0x93 0xFA 0x5C the first two bytes
    // pair up and the separator stands alone, while in 0x83 0x5C it belongs to the pair.
    EXPECT_TRUE(EndsInSeparator("dir\\", 4));
    EXPECT_TRUE(EndsInSeparator("\x93\xfa\\", 3));
    EXPECT_FALSE(EndsInSeparator("\x83\x5c", 2));
    EXPECT_FALSE(EndsInSeparator("dir", 3));
    EXPECT_FALSE(EndsInSeparator("", 0));
    EXPECT_TRUE(EndsInSeparator("\x01\x02\\", 3));  // 0x01 0x02 pair, then the separator
    EXPECT_FALSE(EndsInSeparator("a\x01\\", 3));    // 0x01 takes the 0x5C
}

TEST(HeaderGrammar, EndsAndCutsOfTheFixedPart) {
    Bytes level0 = BaseHeader(0, Text("a.txt"), {0x34, 0x12, 'M'});
    Bytes level2 = Level2Header({{0x01, Text("a.txt")}});
    Bytes level3 = Level3Header({{0x01, Text("a.txt")}});
    // No bytes, or a first byte of 0, is the archive's end. A nonzero first byte with too little
    // behind it is a cut header, which is a different answer from bytes that are no header. The
    // cuts at 25 and 31 are one byte short of the fixed parts, 26 bytes at level 2 and 32 at level
    // 3.
    const struct {
        Bytes bytes;
        HeaderResult result;
    } cases[] = {
        {{}, HeaderResult::kEnd},
        {{0}, HeaderResult::kEnd},
        {{0, 0, 0, 0}, HeaderResult::kEnd},
        {{30}, HeaderResult::kCutShort},
        {Bytes(level0.begin(), level0.end() - 1), HeaderResult::kCutShort},
        {Bytes(level2.begin(), level2.begin() + 25), HeaderResult::kCutShort},
        {Bytes(level3.begin(), level3.begin() + 31), HeaderResult::kCutShort},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.bytes).result, c.result) << c.bytes.size();
}

TEST(HeaderGrammar, RefusesWhatIsNotAHeader) {
    Bytes badSignature = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'}, 0, 0x2B290DD4, "-xh5-");
    Bytes level3 = BaseHeader(0, Text("a"), {0x34, 0x12, 'M'});
    level3[20] = 3;  // bytes 0..1 are not the level-3 word 4
    Bytes tooShortLevel2 = Level2Header({});
    // The fixed part of a level-2 header is 26 bytes, so 25 is the largest length that cannot be
    // true.
    tooShortLevel2[0] = 25;
    Bytes negativeTail = BaseHeader(0, Text("abc"), {});
    // The tail is the size byte less the name length. Here the size byte is 3 + 20 = 23, and a
    // name length of 40 makes the tail -17; in unsigned arithmetic that would pass for a large
    // one.
    negativeTail[21] = 40;  // name longer than the header
    // Tail 21 leaves one byte where a two-byte CRC should be. Level 1 needs at least 25: the 20
    // fixed bytes, the CRC, the OS byte and the first extended size, so 24 is one too few.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"no -l at bytes 2, 3", badSignature},
        {"level byte 3 without its word", level3},
        {"level byte 4", Level3Header({}, 0, 4)},
        {"level 1, tail 24", BaseHeader(1, Text("a"), {1, 2, 3, 4})},
        {"tail 21", BaseHeader(0, Text("a"), {1})},
        {"level 1, tail 21", BaseHeader(1, Text("a"), {1})},
        {"negative tail", negativeTail},
        {"level-2 length below 26", tooShortLevel2},
    };
    // Sixty more bytes follow each header, so the refusal cannot be mistaken for input that ended
    // too early.
    for (const auto& c : cases)
        EXPECT_EQ(Read(WithData(c.bytes, std::string(60, 'x'))).result, HeaderResult::kNotAHeader) << c.what;
}

TEST(HeaderGrammar, BaseHeaderLayoutsByTail) {
    // The tail counts the 20 fixed bytes from byte 2 on plus what follows the name: nothing, a CRC
    // (22), a CRC and an OS byte (23), or a CRC and the 12-byte UNIX area (34). That area holds
    // the OS byte, a minor version, the time, the mode, the user and the group.
    const struct {
        int tail;
        Bytes bytes;
        const char* listed;
        uint8_t osId;
        bool hasCrc;
    } cases[] = {
        {20, {}, "Unknown", 0, false},
        {22, {0x34, 0x12}, "Unknown", 0, true},
        {23, {0x34, 0x12, 'M'}, "MSDOS", 'M', true},
        {23, {0x34, 0x12, 'U'}, "UNIX", 'U', true},
        {23, {0x34, 0x12, 'J'}, "Unknown", 'J', true},
        // The UNIX extension names UNIX whatever its OS byte says.
        {34, {0x34, 0x12, 'M', 7, 0x00, 0xCA, 0x9A, 0x3B, 0xA4, 0x81, 0xE8, 0x03, 0x64, 0x00}, "UNIX", 'M', true},
    };
    for (const auto& c : cases) {
        Bytes header = BaseHeader(0, Text("dir/file.txt"), c.bytes, 4, 0x2B290DD4, "-lh5-");
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader) << c.tail;
        const lzhf::format::HeaderFields& f = r.f;
        // The stored slash is turned into a backslash, the separator used in the paths this reader
        // gives.
        EXPECT_EQ(r.path, "dir\\file.txt");
        EXPECT_EQ(std::string(f.method, 5), "-lh5-");
        EXPECT_STREQ(lzhf::format::ListedSystemOf(f), c.listed) << c.tail;
        EXPECT_EQ(f.osId, c.osId) << c.tail;
        EXPECT_EQ(f.hasDataCrc, c.hasCrc) << c.tail;
        // Without a CRC field the value reads 0, which is also a possible CRC. hasDataCrc is what
        // tells the two apart.
        EXPECT_EQ(f.dataCrc, c.hasCrc ? 0x1234 : 0);
        // The size byte leaves out itself and the checksum. For the 12-byte name and tail 23 it is
        // 35, in a header of 37 bytes.
        EXPECT_EQ(f.sizeByte, 12 + c.tail);
        EXPECT_EQ(f.packedSize, 4u);
        EXPECT_EQ(lzhf::format::DosDateTimeOf(f), 0x2B290DD4u);
        EXPECT_EQ(f.dataOffset, header.size());
        EXPECT_EQ(f.dataSize, 4u);
        EXPECT_EQ(f.checksum, f.computedChecksum);
        EXPECT_EQ(f.hasUnixTime, c.tail == 34);
        if (c.tail == 34) {
            EXPECT_EQ(f.unixMinorVersion, 7);
            EXPECT_EQ(f.unixTime, 1000000000u);
            EXPECT_EQ(f.unixMode, 0x81A4);
            EXPECT_EQ(f.uid, 1000);
            EXPECT_EQ(f.gid, 100);
        }
    }
}

TEST(HeaderGrammar, Level1ChainSumsItsSizesAndEndsBeforeTheData) {
    // Each stored size covers the type byte, the data and the two-byte size of the next header, so
    // the three come to 8 + 3, 2 + 3 and 2 + 3.
    Bytes header = Level1Header(Text(""), {{0x01, Text("file.txt")}, {0x50, {0xA4, 0x81}}, {0x40, {0x21, 0}}});
    Read r(WithData(header));
    ASSERT_EQ(r.result, HeaderResult::kHeader);
    EXPECT_EQ(r.path, "file.txt");
    EXPECT_EQ(r.f.chainSizeSum, 11 + 5 + 5);
    EXPECT_EQ(r.f.unixMode, 0x81A4);
    EXPECT_TRUE(r.f.hasUnixMode);
    EXPECT_EQ(r.f.dosAttributes, 0x21);
    EXPECT_EQ(r.f.dataOffset, header.size());
    // The packed size of this header equals the 21 bytes of its chain, which leaves no data
    // although four bytes follow.
    EXPECT_EQ(r.f.dataSize, 0u);

    // Types that give no value still count towards the sum: 7 + 3 and 4 + 3 make 17. The 0x42
    // header is also too short for the two 64-bit sizes it could carry.
    Read two(WithData(Level1Header(Text("a"), {{0x41, Bytes(7)}, {0x42, Bytes(4)}})));
    ASSERT_EQ(two.result, HeaderResult::kHeader);
    EXPECT_EQ(two.f.chainSizeSum, 17);
    EXPECT_EQ(two.f.dosAttributes, 0x20);  // byte 19, where no 0x40 says otherwise
}

TEST(HeaderGrammar, Level2JoinsDirectoryAndNameInEitherOrder) {
    Extended file{0x01, Text("file.txt")};
    Extended dir{0x02, {'d', 'i', 'r', 0xFF}};
    // The parts are collected first and joined afterwards, so the order in which the archiver
    // wrote them must not change the path.
    for (const auto& chain : {std::vector<Extended>{file, dir}, std::vector<Extended>{dir, file}}) {
        Bytes header = Level2Header(chain, 4);
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader);
        EXPECT_EQ(r.path, "dir\\file.txt");
        // A level-2 base header has no name field, so the length stays 0 and the name comes from
        // the chain alone.
        EXPECT_EQ(r.f.nameLength, 0);
        EXPECT_STREQ(lzhf::format::ListedSystemOf(r.f), "UNIX");
        EXPECT_EQ(r.f.dataCrc, 0x1234);
        EXPECT_TRUE(r.f.hasDataCrc);
        EXPECT_EQ(r.f.dataOffset, header.size());
        // The kept text is the stored bytes, with 0xFF still in place; just the joined path has it
        // turned into a backslash.
        EXPECT_EQ(r.Kept(r.texts.directory), "dir\xFF");
    }
}

TEST(HeaderGrammar, DirectoryWithoutSeparatorGetsOne) {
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
        Read r(WithData(Level2Header({{0x02, c.dir}, {0x01, Text("hello.txt")}})));
        ASSERT_EQ(r.result, HeaderResult::kHeader);
        EXPECT_EQ(r.path, c.name);
    }
    // At level 1 the name can stand in the base header while the directory comes from the chain,
    // and the same joining rule holds.
    Read level1(WithData(Level1Header(Text("hello.txt"), {{0x02, Text("subdir")}})));
    ASSERT_EQ(level1.result, HeaderResult::kHeader);
    EXPECT_EQ(level1.path, "subdir\\hello.txt");
}

TEST(HeaderGrammar, TimesOfEachLevel) {
    // 0x54 is the exact time; a level-2 header's own time stands where none is.
    Read both(WithData(Level2Header({{0x01, Text("a")}, {0x54, {0x00, 0xCA, 0x9A, 0x3B}}}, 0, 315532799)));
    ASSERT_EQ(both.result, HeaderResult::kHeader);
    uint32_t exact = 0;
    EXPECT_TRUE(lzhf::format::ExactUnixTimeOf(both.f, &exact));
    EXPECT_EQ(exact, 1000000000u);
    EXPECT_EQ(lzhf::format::DosDateTimeOf(both.f), 0x0021BF7Du);

    Read own(WithData(Level3Header({{0x01, Text("a")}})));
    EXPECT_TRUE(lzhf::format::ExactUnixTimeOf(own.f, &exact));
    EXPECT_EQ(exact, 1000000000u);
    // Level 1 stores a DOS time, which has no zone and counts seconds in twos. It is not passed
    // off as an exact time, and the function answers false.
    Read dosOnly(WithData(BaseHeader(1, Text("a"), {0x34, 0x12, 'M', 0, 0})));
    EXPECT_FALSE(lzhf::format::ExactUnixTimeOf(dosOnly.f, &exact));
}

TEST(HeaderGrammar, Level2DataStartsAtTheFullLengthOrTheChainEnd) {
    const Bytes bare = Level2Header({});
    const Bytes understated = Level2Header({{0x01, Text("a.txt")}}, 4, 1000000000, 'K', -2);  // OS-9/68k
    Bytes padded = Level2Header({{0x01, Text("a.txt")}}, 0, 1000000000, 'U', 3);
    // The header states a length 3 bytes beyond its chain, and these are the bytes it counts.
    Append(padded, {0, 0, 0});
    // Over 256 bytes: the length's high byte counts.
    const Bytes big = Level2Header({{0x01, Bytes(300, 'n')}, {0x02, Text("d")}});
    // A low length byte of 0 is the case of the next test; this one needs a length whose two bytes
    // both count. The chain brings it to 26 + 303 + 4 = 333, or 0x014D.
    ASSERT_NE(big[0], 0);
    // The data starts at the later of two places, the stated length and the end of the chain. A
    // length 2 too short yields to the chain, and padding is skipped because the length covers it.
    const struct {
        const char* what;
        Bytes header;
        uint64_t dataOffset;
    } cases[] = {
        {"no extended headers", bare, 26},
        {"length short of the chain", understated, understated.size()},
        {"padding after the chain", padded, padded.size()},
        {"over 256 bytes", big, big.size()},
    };
    for (const auto& c : cases) {
        Read r(WithData(c.header));
        ASSERT_EQ(r.result, HeaderResult::kHeader) << c.what;
        EXPECT_EQ(r.f.dataOffset, c.dataOffset) << c.what;
    }
}

TEST(HeaderGrammar, Level2LengthOfAMultipleOf256IsNoEndOfArchive) {
    // 26 fixed bytes and an extended header of 227 + 3 make 256. The low length byte, which comes
    // first, is then 0 and looks like the end mark, so the reader has to look further before it
    // calls this the end.
    Bytes header = Level2Header({{0x01, Bytes(227, 'n')}});
    ASSERT_EQ(header.size(), 256u);  // length bytes 0x00 0x01
    Read r(WithData(header));
    ASSERT_EQ(r.result, HeaderResult::kHeader);
    EXPECT_EQ(r.f.dataOffset, 256u);
    EXPECT_EQ(r.path, std::string(227, 'n'));

    // The end mark followed by bytes that are no level-2 header.
    Bytes end{0};
    Append(end, Bytes(header.begin() + 1, header.end()));
    // With level byte 1 the zero in front can no longer be the low byte of a level-2 length, so it
    // has to count as the end mark.
    end[20] = 1;
    EXPECT_EQ(Read(end).result, HeaderResult::kEnd);
}

TEST(HeaderGrammar, PartsAndPathsAreCutAtTheCallersCapacity) {
    Bytes longDir(300, 'd');
    longDir.push_back(0xFF);
    // The capacity is for the joined path, separator included: 200 + 1 leaves room for 55 bytes of
    // the second part. The two 300-byte cases give the same cut text but different directory
    // flags, so the flag cannot be taken from the cut path.
    ExpectPaths(
        {
            {"directory and name",
             {{0x02, Bytes(200, 'd')}, {0x01, Bytes(200, 'f')}},
             std::string(200, 'd') + "\\" + std::string(55, 'f'),
             false},
            {"directory before a full-length name",
             {{0x01, Bytes(255, 'a')}, {0x02, Text("z")}},
             "z\\" + std::string(254, 'a'),
             false},
            // Whether the path names a directory is told from all of it.
            {"300-byte directory and a name", {{0x02, longDir}, {0x01, Text("a.txt")}}, std::string(256, 'd'), false},
            {"300-byte directory alone", {{0x02, longDir}}, std::string(256, 'd'), true},
        },
        256);
    // Without the small capacity the same header gives its whole path, so the cut belongs to the
    // caller's limit and not to the parsing.
    Read whole(WithData(Level2Header({{0x02, longDir}, {0x01, Text("a.txt")}})));
    EXPECT_EQ(whole.path, std::string(300, 'd') + "\\a.txt");
}

TEST(HeaderGrammar, TextsStopAtAZeroByteAndKeepWhatFollows) {
    // Amiga LhA keeps a file comment after a zero inside a level-0/1 name field.
    Bytes field = Text("name.txt");
    field.push_back(0);
    Append(field, Text("a comment"));
    Read base(WithData(BaseHeader(0, field, {0x34, 0x12, 'A'})));
    ASSERT_EQ(base.result, HeaderResult::kHeader);
    EXPECT_EQ(base.path, "name.txt");
    // The length is given because the text contains a zero: 8 bytes of name, the zero and 9 of
    // comment. textLength stops at the zero, while the kept bytes run on to 18.
    EXPECT_EQ(base.Kept(base.texts.baseName), std::string("name.txt\0a comment", 18));
    EXPECT_EQ(base.texts.baseName.textLength, 8u);

    Read extended(WithData(Level2Header({{0x01, field}, {0x53, Text("user")}, {0x52, Text("group\0x")}})));
    ASSERT_EQ(extended.result, HeaderResult::kHeader);
    EXPECT_EQ(extended.path, "name.txt");
    // userName.bytes is read with its textLength, since the stored text need not be followed by a
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(extended.texts.userName.bytes),
                          extended.texts.userName.textLength),
              "user");
    EXPECT_EQ(extended.texts.groupName.textLength, 5u);
}

TEST(HeaderGrammar, ChainCutShortReadsAsZeros) {
    const Bytes whole = Level2Header({{0x01, Text("a.txt")}, {0x02, Text("dir")}, {0x50, {1, 2}}});
    // The input ends where the directory's header begins.
    Read r(Bytes(whole.begin(), whole.end() - 11));
    ASSERT_EQ(r.result, HeaderResult::kHeader);
    // The cut is reported by a flag and not by the result. What was read before it, here the name,
    // stays usable, while the mode beyond it counts as absent.
    EXPECT_TRUE(r.f.cutShort);
    EXPECT_EQ(r.path, "a.txt");
    EXPECT_FALSE(r.f.hasUnixMode);
    EXPECT_FALSE(Read(WithData(whole)).f.cutShort);
}

TEST(HeaderGrammar, ExtendedSizeTooSmallForItsFieldsEndsTheChain) {
    // An extended size counts its own type byte and the two-byte size of the next header, so 3 is
    // the smallest that can be true. At level 2 a 1 or 2 ends the chain and sets a flag, but the
    // header still stands.
    for (uint8_t size : {uint8_t{1}, uint8_t{2}}) {
        Bytes header = Level2Header({{0x01, Text("a.txt")}});
        // The last two bytes of the header are the size that ends the chain, normally 0. Its low
        // byte becomes the bad size.
        header[header.size() - 2] = size;
        Append(header, Bytes(size, 0x01));
        // The stated length is raised to take in the added bytes, so the data offset is found from
        // it even though the chain stopped earlier.
        header[0] = uint8_t(header.size());
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader) << int(size);
        EXPECT_EQ(r.path, "a.txt");
        EXPECT_TRUE(r.f.shortExtendedHeader);
        EXPECT_EQ(r.f.dataOffset, header.size());
    }
}

TEST(HeaderGrammar, NumbersNeedTheirWholeData) {
    Read full(
        WithData(Level2Header({{0x51, {0x64, 0, 0xE8, 0x03}}, {0x50, {0xED, 0x41}}, {0x46, {0xE9, 0xFD, 0, 0}}})));
    ASSERT_EQ(full.result, HeaderResult::kHeader);
    // In the 0x51 header the group comes before the user, the reverse of the level-0 UNIX area.
    // Different values for the two make a swap visible.
    EXPECT_EQ(full.f.gid, 100);
    EXPECT_EQ(full.f.uid, 1000);
    EXPECT_TRUE(full.f.hasOwner);
    EXPECT_EQ(full.f.unixMode, 0x41ED);
    EXPECT_EQ(full.f.codePage, 65001u);

    // Each payload is shorter than its number: 2 of 4 bytes for the owner, 1 of 2 for the mode, 3
    // of 4 for the time. The flags must stay false rather than a value being put together from
    // part of it.
    Read cut(WithData(Level2Header({{0x51, {0x64, 0}}, {0x50, {0xED}}, {0x54, {1, 2, 3}}, {0x46, {1}}, {0x40, {1}}})));
    ASSERT_EQ(cut.result, HeaderResult::kHeader);
    EXPECT_FALSE(cut.f.hasOwner);
    EXPECT_FALSE(cut.f.hasUnixMode);
    EXPECT_FALSE(cut.f.hasUnixTime);
    EXPECT_FALSE(cut.f.hasCodePage);
    EXPECT_FALSE(cut.f.hasDosAttributes);
}

TEST(HeaderGrammar, Level3ReadsItsChainAndFindsTheDataAtItsTotalSize) {
    Extended file{0x01, Text("file.txt")};
    Extended dir{0x02, {'d', 'i', 'r', 0xFF}};
    for (const auto& chain : {std::vector<Extended>{file, dir}, std::vector<Extended>{dir, file}}) {
        Bytes header = Level3Header(chain, 4);
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader);
        EXPECT_EQ(r.f.level, 3);
        EXPECT_EQ(r.path, "dir\\file.txt");
        EXPECT_EQ(r.f.osId, 'M');
        EXPECT_EQ(r.f.dataCrc, 0x1234);
        EXPECT_EQ(lzhf::format::DosDateTimeOf(r.f), 0x2B290DD4u);
        EXPECT_EQ(r.f.dataSize, 4u);
        EXPECT_EQ(r.f.dataOffset, header.size());
    }
    // No extended headers, and padding after the chain: the total decides.
    EXPECT_EQ(Read(WithData(Level3Header({}))).f.dataOffset, 32u);
    // The last argument raises the stated total by 3, and the zeros supply those bytes. The data
    // is expected behind them, not at the end of the chain.
    Bytes padded = Level3Header({file}, 0, 3, 3);
    Append(padded, {0, 0, 0});
    EXPECT_EQ(Read(WithData(padded)).f.dataOffset, padded.size());
}

TEST(HeaderGrammar, Level3OutsideItsLimitsIsNoHeader) {
    Extended file{0x01, Text("file.txt")};
    // Overwrites four bytes, low byte first. Level-3 sizes are four bytes wide: the header's total
    // stands at byte 24 and the first extended size at byte 28.
    auto withField = [&](size_t at, uint32_t value) {
        Bytes b = Level3Header({file});
        for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
        return b;
    };
    Bytes word2 = Level3Header({file});
    word2[0] = 2;
    // Level 3 is stricter than level 2: a total short of the chain, or an extended size too small
    // for its fields, refuses the header. The smallest true extended size is 5, a type byte and a
    // four-byte next size. Added to an offset in 32 bits, 0xFFFFFFFF would wrap and seem to lie
    // inside the total.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"word size 2", word2},
        {"total below 32", withField(24, 31)},
        {"total above 65536", withField(24, 65537)},
        {"chain past the total", Level3Header({file}, 0, 3, -1)},
        {"extended size 4", withField(28, 4)},
        {"extended size 1", withField(28, 1)},
        {"extended size past the total", withField(28, 0xFFFFFFFF)},
    };
    // With 70000 bytes behind the header, a total of 65537 is really there, so it is refused for
    // its limit and not as cut short.
    for (const auto& c : cases)
        EXPECT_EQ(Read(WithData(c.bytes, std::string(70000, 'x'))).result, HeaderResult::kNotAHeader) << c.what;
}

TEST(HeaderGrammar, Level0ExtensionAreasOfOtherSystems) {
    // The OS-9/68k area and the OS-9 area as their archivers write them.
    const Bytes os68k = {'K', 0, 0x60, 0x8f, 0x3d, 0x4b, 0x60, 0x8f, 0x3d, 0x4b, 0x27, 0, 0x05, 0, 0x07, 0};
    const Bytes os9 = {0x39, 0x13, 0,    0,    0xc3, 0x16, 0,    0x0f, 0, 0xcc, 0x18,
                       0x07, 0x09, 0x03, 0x01, 0x16, 0,    0x13, 0,    0, 0,    0};
    // Two bytes more than the usual UNIX area, placed between the time and the mode. The mode and
    // the owner therefore stand two bytes later than in the 12-byte form.
    const Bytes unixLonger = {'U', 0, 0x00, 0xCA, 0x9A, 0x3B, 9, 9, 0xA4, 0x81, 0xE8, 0x03, 0x64, 0x00};
    // "Unix comment" is exactly 12 bytes long and starts with 'U', so by length and first byte it
    // would pass for a UNIX area. The method has to decide, and then no OS byte or time is taken
    // from it.
    const struct {
        const char* what;
        Bytes area;
        const char* method;
        const char* listed;
        uint8_t osId;
        uint32_t unixTime;
        bool unixOwner;
    } cases[] = {
        {"OS-9/68k", os68k, "-lh0-", "Unknown", 'K', 0x4B3D8F60, false},
        {"OS-9", os9, "-lh1-", "Unknown", '9', 0, false},
        {"two bytes", {'M', 1}, "-lh5-", "MSDOS", 'M', 0, false},
        {"three bytes", {'X', 1, 2}, "-lh5-", "Unknown", 'X', 0, false},
        {"UNIX, longer", unixLonger, "-lh5-", "UNIX", 'U', 1000000000, true},
        // A PMarc comment that begins like a UNIX area is a comment.
        {"PMarc comment", Text("Unix comment"), "-pm2-", "Unknown", 0, 0, false},
    };
    for (const auto& c : cases) {
        Bytes tail{0x34, 0x12};
        Append(tail, c.area);
        Bytes header = BaseHeader(0, Text("name.txt"), tail, 4, 0x2B290DD4, c.method);
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader) << c.what;
        EXPECT_EQ(r.path, "name.txt") << c.what;
        EXPECT_STREQ(lzhf::format::ListedSystemOf(r.f), c.listed) << c.what;
        EXPECT_EQ(r.f.osId, c.osId) << c.what;
        EXPECT_EQ(r.f.dataCrc, 0x1234) << c.what;
        EXPECT_EQ(r.f.unixTime, c.unixTime) << c.what;
        // hasOwner is kept for UNIX owners. The OS-9/68k area leaves it false, although its user
        // and group numbers are still filled in, as the check after this loop shows.
        EXPECT_EQ(r.f.hasOwner, c.unixOwner) << c.what;
        EXPECT_EQ(r.f.dataOffset, header.size()) << c.what;
        EXPECT_EQ(r.f.dataSize, 4u) << c.what;
    }
    // The OS-9/68k area's last six bytes: a permission word, not a UNIX mode.
    Read k(WithData(BaseHeader(0, Text("n"), Bytes{0x34, 0x12, 'K', 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x27, 0, 5, 0, 7, 0})));
    ASSERT_EQ(k.result, HeaderResult::kHeader);
    EXPECT_EQ(k.f.uid, 5);
    EXPECT_EQ(k.f.gid, 7);
    EXPECT_FALSE(k.f.hasUnixMode);
    // The permission word is not kept under another meaning either: the mode stays 0, so code that
    // forgets the flag does not see 0x27 as a UNIX mode.
    EXPECT_EQ(k.f.unixMode, 0);
    // So is an OS-9/68k header's 0x50.
    Read k2(WithData(Level2Header({{0x50, {0x27, 0}}}, 0, 1000000000, 'K')));
    EXPECT_FALSE(k2.f.hasUnixMode);
}

TEST(HeaderGrammar, Level1FillerBeforeTheFirstExtendedSize) {
    // Two filler bytes after the OS byte; the first size is the base header's last two bytes.
    Bytes tail{0x34, 0x12, 'M', 0xAA, 0xBB, 0, 0};
    Bytes chain = Chain({{0x01, Text("long-name.txt")}});
    // In the tail the CRC takes bytes 0 and 1, the OS byte 2 and the filler 3 and 4, so the first
    // extended size starts at 5. The chain is 13 + 3 = 16 bytes, and one byte is enough for it.
    tail[5] = uint8_t(chain.size());
    Bytes header = BaseHeader(1, Text(""), tail, uint32_t(chain.size()) + 4);
    Append(header, chain);
    Read r(WithData(header));
    ASSERT_EQ(r.result, HeaderResult::kHeader);
    EXPECT_EQ(r.path, "long-name.txt");
    EXPECT_EQ(r.f.osId, 'M');
    EXPECT_EQ(r.f.dataOffset, header.size());
    EXPECT_EQ(r.f.dataSize, 4u);

    // Extended headers larger than the packed size leave no data length.
    Bytes over = header;
    // The low byte of the packed size goes from 20 to 3, less than the 16 bytes of the chain.
    over[7] = 3;
    EXPECT_EQ(Read(WithData(over)).result, HeaderResult::kNotAHeader);
}

TEST(HeaderGrammar, SixtyFourBitSizesReplaceTheBaseHeaders) {
    // Both sizes need more than 32 bits, and their low halves, 5 and 1, differ from the 7 in the
    // base header. A truncated value and a base size left in place would therefore both show.
    const uint64_t packed = 0x100000005ull, unpacked = 0x100000001ull;
    Extended sizes{0x42, WideSizes(packed, unpacked)};
    Extended name{0x01, Text("big")};
    // At level 1 the 64-bit packed size is the data alone.
    for (const Bytes& header :
         {Level1Header(Text("big"), {sizes}, 7), Level2Header({name, sizes}, 7), Level3Header({sizes, name}, 7)}) {
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader);
        EXPECT_EQ(r.f.packedSize, packed);
        EXPECT_EQ(r.f.originalSize, unpacked);
        // At level 1 the chain is normally taken off the packed size. With 64-bit sizes that must
        // not happen, or the data length would come out short by the chain.
        EXPECT_EQ(r.f.dataSize, packed);
        EXPECT_TRUE(r.f.hasWideSizes);
        EXPECT_EQ(r.path, "big");
    }
    // A short payload is no size header.
    Read shortPayload(WithData(Level2Header({name, {0x42, Bytes(15, 0xFF)}}, 7)));
    ASSERT_EQ(shortPayload.result, HeaderResult::kHeader);
    EXPECT_EQ(shortPayload.f.originalSize, 7u);
    EXPECT_FALSE(shortPayload.f.hasWideSizes);
}

TEST(HeaderGrammar, TheLastNameAndDirectoryStand) {
    // The counts keep the headers within the two-byte length of level 2: 8001 names of 8 bytes and
    // the fixed 26 make 64034. A later header of the same type replaces the earlier one, however
    // long the chain is.
    std::vector<Extended> names(8000, Extended{0x01, Text("a.txt")});
    names.push_back({0x01, Text("b.txt")});
    std::vector<Extended> dirs(10000, Extended{0x02, {'d', 0xFF}});
    dirs.push_back({0x02, {'e', 0xFF}});
    dirs.push_back({0x01, Text("f")});
    EXPECT_EQ(Read(WithData(Level2Header(names))).path, "b.txt");
    EXPECT_EQ(Read(WithData(Level2Header(dirs))).path, "e\\f");
    // A file name header replaces a level-1 base name.
    EXPECT_EQ(Read(WithData(Level1Header(Text("short"), {{0x01, Text("longer name")}}))).path, "longer name");
}

TEST(HeaderGrammar, DirectoryTestLooksAtTheWholeStoredPath) {
    // 0xE9 is the first byte of a pair in Shift-JIS. Once the 0xFF behind it has become 0x5C, a
    // walk by pairs would take the two as one character and add a second separator, so the ending
    // has to be judged with the stored 0xFF in mind.
    ExpectPaths({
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

// Two bytes per unit and no zero at the end, as the 0x44 and 0x45 headers hold their text.
Bytes Utf16(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) Put16(b, u);
    return b;
}

TEST(HeaderGrammar, NamesStoredOnlyInUtf16BecomeUtf8) {
    // 0xD83D 0xDE00 is a surrogate pair that must become one four-byte UTF-8 character. Converting
    // each half on its own would give two wrong ones.
    const Bytes name = Utf16({'n', 0xE9, 0x65E5, 0xD83D, 0xDE00, '.', 't'});  // é, 日, U+1F600
    // 0xFFFF is the separator in the wide directory, as 0xFF is in the 8-bit one.
    const Bytes dir = Utf16({'d', 0xFFFF, 0xFC, 0xFFFF});                     // d\ü\  .
    // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and the text goes on
    // after it. That expected string is split in two because the "b" would otherwise be read as
    // another hex digit of the escape. An 8-bit name or directory wins over the wide one wherever
    // it stands in the chain.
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
    Read stored(WithData(Level2Header({{0x44, name}})));
    EXPECT_EQ(stored.Kept(stored.texts.wideFileName), std::string(name.begin(), name.end()));
    // Cut before a character that does not fit whole.
    Bytes wide;
    for (int i = 0; i < 100; ++i) Put16(wide, 0x65E5);
    // The character takes 3 bytes in UTF-8, so 85 of them fill 255 bytes. The 256th byte stays
    // unused, since a partial character would make the path invalid UTF-8.
    EXPECT_EQ(Read(WithData(Level2Header({{0x44, wide}})), 256).path.size(), 255u);
}

TEST(HeaderGrammar, PmarcHeadersAndTheirStub) {
    Read pm(WithData(BaseHeader(0, Text("GPL-2."), {0x34, 0x12}, 4, 0, "-pm2-")));
    ASSERT_EQ(pm.result, HeaderResult::kHeader);
    EXPECT_EQ(std::string(pm.f.method, 5), "-pm2-");
    // The -pm methods are accepted at level 0, as above. The -pms- identifier is refused even
    // there, and -pm1- is refused in a level-1 header.
    for (const Bytes& bytes : {BaseHeader(0, Text("x"), {0x34, 0x12}, 4, 0, "-pms-"),
                               BaseHeader(1, Text("x"), {0x34, 0x12, 'M', 0, 0}, 4, 0, "-pm1-")})
        EXPECT_EQ(Read(WithData(bytes)).result, HeaderResult::kNotAHeader);
}

// `header` with the CRC-16 of its first `length` bytes (the CRC field taken
// as zeros) stored at `crcAt`.
Bytes WithHeaderCrc(Bytes header, size_t crcAt, size_t length) {
    // The field lies inside the range it protects, so it must be zero while the CRC is computed
    // and be filled in afterwards. The length is a separate argument because some headers state
    // less than they hold.
    header[crcAt] = header[crcAt + 1] = 0;
    const uint16_t crc = lzhf::format::UpdateCrc16(0, header.data(), length);
    header[crcAt] = uint8_t(crc);
    header[crcAt + 1] = uint8_t(crc >> 8);
    return header;
}

TEST(HeaderGrammar, HeaderChecksAndTheirDamage) {
    const Extended crc{0x00, {0, 0}};
    const Extended name{0x01, Text("a.txt")};
    // The CRC header comes first: its data at byte 27.
    const Bytes level2 = WithHeaderCrc(Level2Header({crc, name}), 27, Level2Header({crc, name}).size());
    Bytes padded = Level2Header({crc, name}, 0, 1000000000, 'U', 1);  // OS-9 pads one byte
    padded.push_back(0);
    // The padding byte has to be there before the CRC is computed, because the stated length
    // covers it.
    padded = WithHeaderCrc(padded, 27, padded.size());
    // OS-9/68k states a length 2 short and computes its CRC over that length.
    Bytes understated = Level2Header({crc, name}, 0, 1000000000, 'K', -2);
    understated = WithHeaderCrc(understated, 27, understated.size() - 2);
    Bytes level1 = Level1Header(Text(""), {crc, name});
    // The first extended size belongs to the level-1 base header, so the chain itself begins with
    // the type byte of the CRC header. One byte further is its data.
    level1 = WithHeaderCrc(level1, level1.size() - Chain({crc, name}).size() + 1, level1.size());
    const Bytes level0 = BaseHeader(0, Text("a.txt"), {0x34, 0x12, 'M'});
    for (const Bytes& header : {level2, padded, understated, level1}) {
        Read r(WithData(header));
        ASSERT_EQ(r.result, HeaderResult::kHeader);
        EXPECT_TRUE(r.f.hasHeaderCrc);
        EXPECT_EQ(r.f.storedHeaderCrc, r.f.computedHeaderCrc);
        EXPECT_TRUE(lzhf::format::IsWholeHeader({header.data(), uint32_t(header.size())}));
        // One byte changed anywhere but in the stored CRC shows.
        for (size_t at : {size_t{2}, size_t{15}, header.size() - 3}) {
            Bytes damaged = header;
            damaged[at] ^= 0x10;
            Read d(WithData(damaged));
            // Changing byte 2 destroys the dash that opens the method identifier. Such bytes are
            // refused as a header, and there is no CRC left to compare.
            if (d.result != HeaderResult::kHeader) continue;
            EXPECT_NE(d.f.storedHeaderCrc, d.f.computedHeaderCrc) << at;
        }
    }
    Read sum(level0);
    EXPECT_FALSE(sum.f.hasHeaderCrc);
    EXPECT_EQ(sum.f.checksum, sum.f.computedChecksum);
    // The byte sum of every header size up to the largest, of bytes that
    // carry most into the sum.
    for (size_t length = 0; length <= 232; ++length) {
        Read highBytes(BaseHeader(0, Bytes(length, 0xFF), {0x34, 0x12, 'M'}));
        EXPECT_EQ(highBytes.f.checksum, highBytes.f.computedChecksum) << length;
    }
    Bytes badSum = level0;
    // Changes the stored sum and leaves the bytes it covers alone. The reader reports both sums
    // for the caller to compare, and IsWholeHeader is the one that turns the difference into a
    // refusal.
    badSum[1] ^= 1;
    EXPECT_NE(Read(badSum).f.checksum, Read(badSum).f.computedChecksum);
    EXPECT_FALSE(lzhf::format::IsWholeHeader({badSum.data(), uint32_t(badSum.size())}));
    // A CRC header whose header is cut is not checked.
    EXPECT_FALSE(Read(Bytes(level2.begin(), level2.end() - 1)).f.hasHeaderCrc);
}

TEST(HeaderGrammar, AWholeHeaderIsAllThereAndSound) {
    const Bytes level2 = Level2Header({{0x01, Text("a.txt")}}, 4);
    Bytes shortSize = level2;
    // Puts a 2 where the closing size of the chain stood, then adds two bytes and mends the
    // length. The plain reader accepts such a header with a flag; the stricter check must not.
    shortSize[shortSize.size() - 2] = 2;
    Append(shortSize, {1, 1});
    shortSize[0] = uint8_t(shortSize.size());
    Bytes unprintable = level2;
    // Byte 4 lies inside the method identifier at bytes 2 to 6.
    unprintable[4] = 0x01;
    // States 3 bytes of padding that are not added this time, so the header is longer than the
    // bytes at hand.
    Bytes padded = Level2Header({{0x01, Text("a.txt")}}, 0, 1000000000, 'U', 3);
    const struct {
        const char* what;
        Bytes bytes;
        bool whole;
    } cases[] = {
        {"level 2", level2, true},
        {"level 0", BaseHeader(0, Text("a"), {0x34, 0x12, 'M'}), true},
        {"level 3", Level3Header({{0x01, Text("a")}}), true},
        {"chain cut", Bytes(level2.begin(), level2.end() - 1), false},
        {"stated padding missing", padded, false},
        {"extended size 2", shortSize, false},
        {"unprintable method", unprintable, false},
        {"no header", Text("just some text that runs on and on"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lzhf::format::IsWholeHeader({c.bytes.data(), uint32_t(c.bytes.size())}), c.whole) << c.what;
}

// Returns a pointer into the caller's bytes without copying, so they must outlive the run. The
// count is clipped at the end of the bytes. The offset must not lie past that end, or the unsigned
// difference would wrap and nothing would be clipped.
const uint8_t* ReadBytes(void* context, uint64_t offset, uint32_t count, uint32_t* got) {
    const Bytes& bytes = *static_cast<const Bytes*>(context);
    *got = static_cast<uint32_t>(std::min<uint64_t>(count, bytes.size() - offset));
    return bytes.data() + offset;
}

TEST(HeaderRun, FollowsWholeHeadersToWhereTheyEnd) {
    const Bytes one = StoredMember("a.txt", Text("first")), two = StoredMember("b.txt", Text("second"));
    Bytes both = one;
    Append(both, two);
    Bytes marked = both;
    Append(marked, {0});
    Bytes junk = marked;
    Append(junk, Text("and then some"));
    Bytes badSecond = both;
    badSecond[one.size() + 5] = 'X';  // its method id
    // One byte less cuts the second member's data and not its header. The member still must not
    // count, as its data would run past the end of the file.
    Bytes cut(both.begin(), both.end() - 1);
    // endAt is where the run stopped being good: the end mark itself and not the byte after it, or
    // the start of the first member that fails. The header count leaves that member out.
    const struct {
        const char* what;
        Bytes bytes;
        lzhf::format::RunEnd end;
        uint64_t endAt;
        uint32_t headers;
    } cases[] = {
        {"to the file's end", both, lzhf::format::RunEnd::kReachesFileEnd, both.size(), 2},
        {"to the end mark", marked, lzhf::format::RunEnd::kReachesEndMark, both.size(), 2},
        {"to the end mark, bytes after it", junk, lzhf::format::RunEnd::kReachesEndMark, both.size(), 2},
        {"a header that is none", badSecond, lzhf::format::RunEnd::kBroken, one.size(), 1},
        {"data past the file's end", cut, lzhf::format::RunEnd::kBroken, one.size(), 1},
    };
    for (const auto& c : cases) {
        // The context is a plain void pointer, which is why the const is cast away. ReadBytes puts
        // it back at once and writes nothing through it.
        const lzhf::format::FileSource file{ReadBytes, const_cast<Bytes*>(&c.bytes), c.bytes.size()};
        const lzhf::format::HeaderRun run = lzhf::format::FollowHeaders(file, 0, 100);
        EXPECT_EQ(run.end, c.end) << c.what;
        EXPECT_EQ(run.endAt, c.endAt) << c.what;
        EXPECT_EQ(run.headers, c.headers) << c.what;
    }
    const lzhf::format::FileSource file{ReadBytes, &both, both.size()};
    // Two good members with a limit of one: the run must say that it stopped at the limit, and not
    // that it reached the end or broke.
    EXPECT_EQ(lzhf::format::FollowHeaders(file, 0, 1).end, lzhf::format::RunEnd::kMostHeaders);
}

}  // namespace
