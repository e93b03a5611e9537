// Listings through the loaded library: real archives of each header level,
// Shift-JIS names, self-extracting files, directory quirks of historical
// archivers, stop and resume, and a very long archive.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "archive.h"
#include "format/crc16.h"
#include "library.h"
#include "manifest.h"
#include "row_builder.h"
#include "sinks.h"
#include "streams.h"
#include "texts.h"

namespace {

// The library is loaded on the first call and kept in a function-local static, so every archive
// opened in these tests goes through the same loaded instance, which lives until the program
// exits.
const lzhhost::Library& FilterLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

// Turns rows into text lines in listing order, so that comparing two vectors checks order, count
// and fields together and a mismatch prints readably.
std::vector<std::string> Describe(const std::vector<lzhhost::Row>& rows) {
    std::vector<std::string> lines;
    for (const lzhhost::Row& r : rows)
        lines.push_back(manifest::Describe(lzhhost::StoredBytes(r.name), r.size, r.dosDateTime, r.type));
    return lines;
}

// The result refers into `archives`, so the caller must keep that vector alive while using it. A
// name that is absent throws rather than returning, which fails the test.
const manifest::Archive& Find(const std::vector<manifest::Archive>& archives, const std::string& name) {
    for (const manifest::Archive& a : archives)
        if (a.name == name) return a;
    throw std::runtime_error("not in the manifest: " + name);
}

// Opens and lists each archive and compares its rows with those the folder's manifest predicts.
// `realWorld` selects how the manifest's entries are turned into expected rows.
void ExpectListingMatches(const std::string& folder, const std::vector<std::string>& names, bool realWorld) {
    std::vector<manifest::Archive> archives = manifest::Read(folder);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const manifest::Archive& archive = Find(archives, name);
        lzhhost::FileStream stream(folder + "/" + name);
        lzhhost::RowBuilder rows;
        lzhhost::OpenOptions options;
        // A nonzero offset means the archive starts after other bytes in the file, so the file
        // type has to be announced before opening; all others open with the default options.
        if (archive.archiveOffset() > 0) options.fileType = LZHF_FILETYPE_SELF_EXTRACTING;
        lzhhost::Archive opened(FilterLibrary(), stream, rows, options);
        // A failed ASSERT returns from this helper, so the names after the failing one are not
        // checked.
        ASSERT_EQ(opened.openAnswer(), 0);
        lzhhost::ListResult result = opened.List();
        EXPECT_EQ(result.answer, 0);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(rows.malformedRows(), 0u);
        EXPECT_EQ(rows.sectionName(), "Archive Section");
        EXPECT_EQ(Describe(rows.rows()), manifest::Describe(manifest::ExpectedRows(archive, realWorld)));
    }
}

const std::string kCorpus = std::string(LZHF_TEST_DATA) + "/corpus";

TEST(HostListing, ArchivesOfEachLevelNamesAndSelfExtractingFiles) {
    ExpectListingMatches(kCorpus,
                         {"lh5-level0.lzh", "lh5-level1-dirs.lzh", "lh5-level2-dirs.lzh", "sjis-names-level0.lzh",
                          "sjis-names-level1.lzh", "sjis-names-level2.lzh", "latin1-names-level2.lzh",
                          "long-name-level2.lzh", "os-unix-level1.lzh", "lh5-level2-many-members.lzh",
                          "selfext-lh5.exe", "selfext-lh5-stub80.exe", "empty-archive.lzh", "lh5-level3.lzh"},
                         false);
}

// Names carry their subfolder because they are looked up whole in the manifest of the realworld
// folder.
TEST(HostListing, HistoricalArchiversQuirks) {
    ExpectListingMatches(kCorpus + "/realworld",
                         {"lha_osk_201/h2_subdir.lzh",   // level-2 length 2 bytes short
                          "lha_os9_211c/h2_subdir.lzh",  // length past the chain's end
                          "lha_amiga_122/level1.lzh",    // directory without its separator
                          "lha_amiga_122/lh0_dirs_bug.lzh", "explzh_723/h0_subdir.lzh", "lha213/sfx.exe",
                          "lharc_atari_313a/sfx.tos",
                          "lha_os2_208/h3_lh5.lzh",                              // level 3
                          "lha_os9_211c/h0_lh1.lzh", "lha_os9_211c/h1_lh0.lzh",  // OS-9 level-0 area
                          "lha_osk_201/h0_lh0.lzh", "lha_osk_201/h1_lh5.lzh",    // OS-9/68k level-0 area
                          "lha_osk_201/h2_lh1.lzh", "pmarc124/pm0.pma", "pmarc2/comment.pma"},
                         true);
}

TEST(HostListing, SelfExtractingFileWithTheArchivePast4096BytesIsRefused) {
    lzhhost::FileStream stream(kCorpus + "/realworld/explzh_723/declha_sfx_ansi.exe");
    lzhhost::RowBuilder rows;
    lzhhost::OpenOptions options;
    options.fileType = LZHF_FILETYPE_SELF_EXTRACTING;
    lzhhost::Archive opened(FilterLibrary(), stream, rows, options);
    EXPECT_EQ(opened.openAnswer(), LZHF_OPEN_NO_ARCHIVE);
}

// Lists all 70 members once as the reference, stops a second listing at 40, then hands its state
// to a third instance, which must produce exactly the remaining 30 rows.
TEST(HostListing, ResumePointKeptByTheHostListsOnInAFreshInstance) {
    const std::string path = kCorpus + "/lh5-level2-many-members.lzh";
    lzhhost::FileStream stream(path);
    lzhhost::RowBuilder all;
    lzhhost::Archive whole(FilterLibrary(), stream, all);
    ASSERT_EQ(whole.List().answer, 0);
    ASSERT_EQ(all.rows().size(), 70u);

    lzhhost::FileStream firstStream(path);
    lzhhost::RowBuilder first;
    lzhhost::Archive firstPart(FilterLibrary(), firstStream, first);
    // The stop has to fall exactly after the 40th record: one row more or less and the remainder
    // would not line up with the reference.
    lzhhost::ListResult stopped = firstPart.List([](size_t records) { return records == 40; });
    ASSERT_TRUE(stopped.stopped);
    std::vector<uint8_t> kept = firstPart.GetData();

    // A new stream and an empty row builder leave the kept bytes as the only thing carried over
    // from the stopped listing.
    lzhhost::FileStream laterStream(path);
    lzhhost::RowBuilder later;
    lzhhost::Archive laterPart(FilterLibrary(), laterStream, later);
    // The state must be set before List, which then continues from it instead of from the first
    // member.
    laterPart.SetData(kept);
    lzhhost::ListResult rest = laterPart.List();
    EXPECT_EQ(rest.answer, 0);
    EXPECT_TRUE(rest.ended);
    std::vector<lzhhost::Row> expected(all.rows().begin() + 40, all.rows().end());
    EXPECT_EQ(Describe(later.rows()), Describe(expected));
}

// Stored level-0 members, each named by its number.
std::vector<uint8_t> ManyMembers(int count) {
    std::vector<uint8_t> bytes;
    for (int m = 0; m < count; ++m) {
        std::string name = std::to_string(m);
        // Data lengths cycle through 0 to 4, so member 7 holds "xx" and every fifth member is
        // empty.
        std::string data(size_t(m % 5), 'x');
        // Byte 0 is a placeholder until the header's full length is known; byte 1 stays 0.
        std::vector<uint8_t> header{0, 0, '-', 'l', 'h', '0', '-'};
        // Writes the same 32-bit length twice, low byte first: packed and unpacked sizes are equal
        // because the data is stored uncompressed.
        for (int half = 0; half < 2; ++half)
            for (int shift = 0; shift < 32; shift += 8) header.push_back(uint8_t(data.size() >> shift));
        // The first four bytes are the DOS date and time, low byte first; the listing test expects
        // them back as 0x2B290DD4.
        for (const uint8_t b : std::initializer_list<uint8_t>{0xD4, 0x0D, 0x29, 0x2B, 0x20, 0x00})
            header.push_back(b);  // 2001-09-09, level 0
        header.push_back(uint8_t(name.size()));
        header.insert(header.end(), name.begin(), name.end());
        uint16_t crc = lzhf::format::UpdateCrc16(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        header.insert(header.end(), {uint8_t(crc), uint8_t(crc >> 8), 'M'});
        // The size byte leaves out the first two bytes. Member 123 has a 28-byte header, so it
        // holds 26; even five-digit names reach only 28, well within one byte.
        header[0] = uint8_t(header.size() - 2);
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // A zero where the next header's size byte would stand marks the end of the archive.
    bytes.push_back(0);
    return bytes;
}

TEST(HostListing, FortyThousandMembers) {
    // Being constexpr lets this int appear in the braced size_t values below without a narrowing
    // error.
    constexpr int kMembers = 40000;
    lzhhost::MemoryStream stream(ManyMembers(kMembers));
    lzhhost::RowBuilder rows;
    lzhhost::Archive opened(FilterLibrary(), stream, rows);
    ASSERT_EQ(opened.openAnswer(), 0);
    lzhhost::ListResult result = opened.List();
    EXPECT_EQ(result.answer, 0);
    EXPECT_TRUE(result.ended);
    // Must be an ASSERT, since the loop below indexes the rows up to the last member.
    ASSERT_EQ(rows.rows().size(), size_t{kMembers});
    // Samples the first and last members and both sides of 64 and of 32768, where a signed 16-bit
    // index would overflow.
    for (const size_t m : std::initializer_list<size_t>{0, 1, 63, 64, 32767, 32768, kMembers - 1}) {
        EXPECT_EQ(lzhhost::StoredBytes(rows.rows()[m].name), std::to_string(m));
        EXPECT_EQ(rows.rows()[m].size, uint32_t(m % 5));
        EXPECT_EQ(rows.rows()[m].dosDateTime, 0x2B290DD4u);
    }
    std::vector<uint8_t> resume = opened.GetData();
    // Reads a 16-bit value, low byte first; the shift binds before the OR. 40000 is 0x9C40, so
    // byte 4 is 0x40 and byte 5 is 0x9C. After a full listing the index equals the member count.
    EXPECT_EQ(resume[4] | resume[5] << 8, kMembers);  // entryIndex

    // The last member's recorded offset is what extraction seeks to.
    lzhhost::MemorySink sink;
    // Indexes count from 0, so this is member 39999, whose data is 4 bytes long; a wrong offset
    // cannot pass as an empty member.
    lzhhost::ExtractResult last = opened.Extract(kMembers - 1, sink);
    EXPECT_EQ(last.resultWord, 0);
    EXPECT_EQ(sink.bytes().size(), size_t((kMembers - 1) % 5));
}

}  // namespace
