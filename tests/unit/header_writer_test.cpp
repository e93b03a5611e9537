// The header writer: headers read back by the grammar say what was
// written at every level; headers of UNIX archivers are written again byte
// for byte; what a level cannot hold is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/header_writer.h"
#include "format/dos_time.h"
#include "format/header.h"
#include "format/header_run.h"
#include "read_header.h"

namespace {

using lzhf::EntryKind;
using lzhf::HeaderEntry;
using lzhf::HeaderError;
using testing_support::Bytes;
using testing_support::Read;

std::string Corpus(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/corpus/realworld/" + name; }

// A file that cannot be opened records a non-fatal failure and gives an empty buffer, so the
// caller goes on and has to cope with no bytes.
Bytes ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    Bytes b;
    if (f == nullptr) return b;
    // The character is kept as an int so that a 0xFF byte in an archive stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

// The buffer starts at the largest size a header may take and is cut to the count the writer
// returns. The tests read an empty result as a refusal. A caller that passes no error pointer gets
// a throwaway one.
Bytes Write(const HeaderEntry& e, uint8_t level, HeaderError* error = nullptr) {
    Bytes b(lzhf::kLargestHeader);
    HeaderError ignored;
    const uint32_t n = lzhf::WriteMemberHeader(e, level, b.data(), uint32_t(b.size()), error ? error : &ignored);
    b.resize(n);
    return b;
}

// The path a reader makes, with '/' between parts.
std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Every member header of UNIX LHa's archives, from what the grammar reads
// of it, written again: the same bytes.
TEST(HeaderWriter, WritesUnixArchiversHeadersAgainByteForByte) {
    for (const char* name :
         {"lha_unix114i/h0_lh5.lzh", "lha_unix114i/h1_lh0.lzh", "lha_unix114i/h1_subdir.lzh",
          "lha_unix114i/h1_symlink.lzh", "lha_unix114i/h2_lh5.lzh", "lha_unix114i/h2_symlink3.lzh"}) {
        const Bytes archive = ReadFile(Corpus(name));
        size_t at = 0;
        int member = 0;
        // Members follow one another until a zero byte where a header would start. The size test
        // comes first, for an archive that stops without that byte.
        while (at < archive.size() && archive[at] != 0) {
            // The member count goes up inside the trace message, and the check after the loop
            // depends on it.
            SCOPED_TRACE(std::string(name) + " member " + std::to_string(member++));
            const Bytes rest(archive.begin() + long(at), archive.end());
            const Read r(rest);
            ASSERT_EQ(r.result, lzhf::format::HeaderResult::kHeader);
            const lzhf::format::HeaderFields& f = r.f;
            std::string path = Slashed(r.path);
            HeaderEntry e;
            // The method field is taken as exactly five characters. This string, the path and the
            // target are named locals that outlive the write, so it does not matter whether the
            // entry copies them or refers to them.
            const std::string method(f.method, 5);
            e.method = method.c_str();
            // The mask keeps the file type bits of the UNIX mode: 0120777 gives 0120000, a
            // symlink. A mode that is neither link nor directory, 0 included, counts as a file.
            const uint32_t type = f.unixMode & 0170000;
            e.kind = type == 0120000 ? EntryKind::kSymlink : type == 0040000 ? EntryKind::kDirectory : EntryKind::kFile;
            std::string target;
            if (e.kind == EntryKind::kSymlink) {
                // A link reads back as "name|target". The target has to be taken before the path
                // is cut: once the bar is gone, find returns npos, npos + 1 wraps to 0, and the
                // target would be the whole path.
                target = path.substr(path.find('|') + 1);
                path = path.substr(0, path.find('|'));
            }
            // Directories read back with a closing separator, which the writer refuses as a bad
            // path; the entry's kind says it is a directory.
            if (!path.empty() && path.back() == '/') path.pop_back();
            e.path = path;
            e.linkTarget = target;
            e.packedSize = f.dataSize;
            e.originalSize = f.originalSize;
            e.dataCrc = f.dataCrc;
            e.unixTime = f.unixTime;
            e.dosDateTime = f.timeField;
            // At level 2 the header's own time field is UNIX time, so it replaces the value taken
            // from the optional UNIX time.
            if (f.level == 2) e.unixTime = f.timeField;
            e.unixMode = f.unixMode;
            e.uid = f.uid;
            e.gid = f.gid;
            e.os = f.osId;
            const Bytes written = Write(e, f.level);
            const Bytes original(rest.begin(), rest.begin() + long(f.dataOffset));
            EXPECT_EQ(written, original);
            // Both values are counted from this member's start, so their sum steps over header and
            // packed data to the next member.
            at += f.dataOffset + f.dataSize;
        }
        // Without this an unreadable or empty archive would run no comparison at all.
        EXPECT_GT(member, 0);
    }
}

// What each level states, read back by the grammar.
TEST(HeaderWriter, EveryLevelReadsBackAsWritten) {
    struct Case {
        const char* what;
        EntryKind kind;
        std::string path, target, expectedPath;
        uint64_t packed, original;
    } cases[] = {
        {"file", EntryKind::kFile, "readme.txt", "", "readme.txt", 1234, 5678},
        {"file in directories", EntryKind::kFile, "docs/img/logo.bin", "", "docs/img/logo.bin", 10, 20},
        {"directory", EntryKind::kDirectory, "docs/img", "", "docs/img/", 0, 0},
        {"link", EntryKind::kSymlink, "bin/sh", "../usr/bin/dash", "bin/sh|../usr/bin/dash", 0, 0},
        {"UTF-8 name", EntryKind::kFile, "日本語/ファイル.txt", "", "日本語/ファイル.txt", 1, 1},
    };
    for (const Case& c : cases) {
        for (uint8_t level = 0; level <= 2; ++level) {
            SCOPED_TRACE(std::string(c.what) + " at level " + std::to_string(level));
            HeaderEntry e;
            e.method = c.kind == EntryKind::kFile ? "-lh5-" : lzhf::kDirectoryMethod;
            e.kind = c.kind;
            e.path = c.path;
            e.linkTarget = c.target;
            e.packedSize = c.packed;
            e.originalSize = c.original;
            e.dataCrc = 0xBEEF;
            e.unixTime = 1700000000;
            // 1700000000 is 22:13:20 UTC on that day, an hour before this DOS time. The exact UNIX
            // time expected below therefore cannot come from reading the DOS field as UTC.
            e.dosDateTime = lzhf::format::JoinDosDateTime({2023, 11, 14, 23, 13, 20});
            e.unixMode = c.kind == EntryKind::kSymlink ? 0120777 : c.kind == EntryKind::kDirectory ? 040755 : 0100644;
            e.uid = 1000;
            e.gid = 100;
            e.userName = "ami";
            e.groupName = "users";
            e.codePage = lzhf::kUtf8CodePage;
            Bytes header = Write(e, level);
            ASSERT_FALSE(header.empty());
            const size_t headerBytes = header.size();
            header.resize(headerBytes + c.packed, 'x');
            EXPECT_TRUE(lzhf::format::IsWholeHeader({header.data(), uint32_t(header.size())}));
            const Read r(header);
            ASSERT_EQ(r.result, lzhf::format::HeaderResult::kHeader);
            EXPECT_EQ(Slashed(r.path), c.expectedPath);
            EXPECT_EQ(r.directory, c.kind == EntryKind::kDirectory);
            EXPECT_EQ(std::string(r.f.method, 5), e.method);
            EXPECT_EQ(r.f.dataOffset, headerBytes);
            EXPECT_EQ(r.f.dataSize, c.packed);
            EXPECT_EQ(r.f.originalSize, c.original);
            EXPECT_EQ(r.f.dataCrc, 0xBEEF);
            EXPECT_EQ(r.f.osId, 'U');
            // Levels 0 and 1 must carry a separate UNIX time beside the DOS one; level 2 need not,
            // as its time field already is one.
            EXPECT_TRUE(r.f.hasUnixTime || level == 2);
            uint32_t unixTime = 0;
            EXPECT_TRUE(lzhf::format::ExactUnixTimeOf(r.f, &unixTime));
            EXPECT_EQ(unixTime, 1700000000u);
            // Levels 0 and 1 are guarded by a checksum, level 2 by a header CRC, which must be
            // present before its value means anything.
            if (level < 2) {
                EXPECT_EQ(r.f.timeField, e.dosDateTime);
                EXPECT_EQ(r.f.checksum, r.f.computedChecksum);
            } else {
                EXPECT_TRUE(r.f.hasHeaderCrc && r.f.storedHeaderCrc == r.f.computedHeaderCrc);
            }
            EXPECT_EQ(r.f.unixMode, e.unixMode);
            EXPECT_EQ(r.f.uid, 1000);
            EXPECT_EQ(r.f.gid, 100);
            if (level > 0) {
                EXPECT_EQ(r.Kept(r.texts.userName), "ami");
                EXPECT_EQ(r.Kept(r.texts.groupName), "users");
                EXPECT_TRUE(r.f.hasCodePage);
                EXPECT_EQ(r.f.codePage, lzhf::kUtf8CodePage);
            }
        }
    }
}

// Members past 4 GiB state their sizes in 64 bits, which only level 2 has.
TEST(HeaderWriter, SizesPastFourGigabytesTakeLevelTwo) {
    HeaderEntry e;
    e.method = "-lh7-";
    e.path = "big.img";
    // The high words, 5 and 6, differ from each other and from the low words, so sizes cut to 32
    // bits (7 and 9) or swapped would show.
    e.packedSize = (uint64_t{5} << 32) + 7;
    e.originalSize = (uint64_t{6} << 32) + 9;
    const Bytes header = Write(e, 2);
    const Read r(header);
    ASSERT_EQ(r.result, lzhf::format::HeaderResult::kHeader);
    EXPECT_TRUE(r.f.hasWideSizes);
    EXPECT_EQ(r.f.dataSize, e.packedSize);
    EXPECT_EQ(r.f.originalSize, e.originalSize);
    for (uint8_t level : {uint8_t{0}, uint8_t{1}}) {
        HeaderError error;
        EXPECT_TRUE(Write(e, level, &error).empty());
        EXPECT_EQ(error, HeaderError::kNeedsLevel2);
    }
    // This size fits 32 bits with 10 to spare, and the extended headers use up more than that. The
    // original size drops to 1 so that only the packed size can cause the refusal.
    e.packedSize = 0xFFFFFFFFu - 10;  // level 1 counts its extended headers too
    e.originalSize = 1;
    HeaderError error;
    EXPECT_TRUE(Write(e, 1, &error).empty());
    EXPECT_EQ(error, HeaderError::kNeedsLevel2);
}

// The most each level's fields hold, and paths no header can state.
TEST(HeaderWriter, RefusesWhatALevelCannotHold) {
    // Levels 0 and 1 count their base header in one byte. At level 0, 22 fixed bytes, a 221-byte
    // path and a 12-byte UNIX area make 255. At level 1, 25 fixed bytes and a 230-byte name make
    // 255, with the directory held in an extended header. Level 2 has a 16-bit total, which 66000
    // bytes overrun. A 0xFF byte separates directory parts in extended headers, so it is refused
    // there but allowed in a file name.
    struct Case {
        std::string path;
        uint8_t level;
        HeaderError error;
    } cases[] = {
        {std::string(221, 'n'), 0, HeaderError::kNone},
        {std::string(222, 'n'), 0, HeaderError::kPathTooLong},
        {"d/" + std::string(230, 'n'), 1, HeaderError::kNone},
        {"d/" + std::string(231, 'n'), 1, HeaderError::kPathTooLong},
        {std::string(60000, 'd') + "/n", 2, HeaderError::kNone},
        {std::string(66000, 'd') + "/n", 2, HeaderError::kPathTooLong},
        {"", 2, HeaderError::kBadPath},
        {"/etc/passwd", 2, HeaderError::kBadPath},
        {"a//b", 1, HeaderError::kBadPath},
        {"dir/", 0, HeaderError::kBadPath},
        {std::string("nul\0name", 8), 0, HeaderError::kBadPath},
        {"\xFF/name", 2, HeaderError::kBadPath},
        {"\xFF/name", 0, HeaderError::kNone},
        {"dir/\xFF", 2, HeaderError::kNone},
    };
    for (const Case& c : cases) {
        HeaderEntry e;
        e.path = c.path;
        // Left unset on purpose of the check below: the writer has to store kNone on success as
        // well as a reason on refusal.
        HeaderError error;
        const Bytes header = Write(e, c.level, &error);
        EXPECT_EQ(error, c.error) << c.path.size() << " bytes at level " << int(c.level);
        EXPECT_EQ(header.empty(), c.error != HeaderError::kNone);
    }
    HeaderEntry e;
    e.path = "x";
    HeaderError error;
    // Twenty bytes are fewer than the 26 of a level-2 fixed part, and the path is valid, so only
    // the lack of room can be the reason.
    uint8_t small[20];
    EXPECT_EQ(lzhf::WriteMemberHeader(e, 2, small, sizeof small, &error), 0u);
    EXPECT_EQ(error, HeaderError::kNoRoom);
}

// A level-2 length whose low byte is 0 reads as the end of the archive to
// a reader that takes byte 0 alone; such a header is one byte longer.
TEST(HeaderWriter, NoLevelTwoLengthEndsInAZeroByte) {
    // Each step lengthens the path by one byte, and 600 steps in a row are enough to cross
    // multiples of 256. A length of 512 is stored as 00 02, low byte first; one byte more gives 01
    // 02.
    for (size_t n = 200; n < 800; ++n) {
        HeaderEntry e;
        const std::string path(n, 'p');
        e.path = path;
        const Bytes header = Write(e, 2);
        ASSERT_FALSE(header.empty());
        EXPECT_NE(header[0], 0) << n;
        const Read r(header);
        ASSERT_EQ(r.result, lzhf::format::HeaderResult::kHeader);
        // The extra byte must be counted in the stated length, or a reader would take it for the
        // first byte of data; the CRC must match with it in place.
        EXPECT_EQ(r.f.dataOffset, header.size());
        EXPECT_TRUE(r.f.hasHeaderCrc && r.f.storedHeaderCrc == r.f.computedHeaderCrc);
    }
}

}  // namespace
