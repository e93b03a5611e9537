// Every archive of the corpus, through the loaded library: the listing
// shows the members the manifest says a listing shows, and each listed
// member extracts to the bytes whose SHA-256 the manifest names, or is
// refused (result 1, no bytes) when its method is not one the filter
// decodes.  Damaged members must never come back as delivered.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "host_decorators.h"
#include "library.h"
#include "manifest.h"
#include "row_builder.h"
#include "sha256.h"
#include "sinks.h"
#include "streams.h"

namespace {

// The methods the filter decodes; every other one is refused.
const std::set<std::string> kServedMethods = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                              "-lhx-", "-lhs-", "-lzs-", "-lz5-", "-lz4-", "-pm0-", "-pm1-", "-pm2-"};

// ---------------------------------------------------------------------------
// SHA-256, to compare extracted bytes with the manifests.

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string abc = "abc";
    EXPECT_EQ(Sha256::Hex({abc.begin(), abc.end()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // two blocks of padding
    EXPECT_EQ(Sha256::Hex({two.begin(), two.end()}),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---------------------------------------------------------------------------
// What the manifests promise.

std::string Path(const std::string& relative) { return std::string(LZHF_TEST_DATA) + "/corpus/" + relative; }

struct Member {
    std::string archive;  // relative to the corpus folder
    uint32_t archiveOffset = 0;
    std::string name;  // as the manifest shows it
    std::string method;
    uint32_t unpackedSize = 0;
    std::string sha256;  // "-" where no correct bytes exist
    std::string expect;  // realworld: "ok" or "error: ..."
    std::string note;
};

// What extraction of a listed member must give.
enum class Outcome {
    Delivered,  // result 0 and the manifest's bytes
    Refused,    // result 1, nothing written, no progress heard
    Failed,     // result 1 (bytes may have gone out before the damage showed)
    Either,     // the corpus leaves it open: delivered (and right) or failed
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

Outcome ExpectedOutcome(const Member& m) {
    if (kServedMethods.count(m.method) == 0) return Outcome::Refused;
    if (Contains(m.note, "expected: error") || Contains(m.note, "expected: not listed or error") ||
        (m.sha256 == "-" && m.expect.starts_with("error")))
        return Outcome::Failed;
    // A bad header checksum over intact data, and packed data no peer vouches for.
    if (Contains(m.note, "reader's choice") || Contains(m.note, "unverified")) return Outcome::Either;
    return Outcome::Delivered;
}

// Whether the header at `offset` is one the filter reads: the "-l?-"
// signature at levels 0 to 3 (level 3 with its word 4), or PMarc's "-pm?-"
// at level 0, and for levels 0 and 1 a header size that leaves room for
// the fields after the name.  A listing ends at the first header it
// cannot read.
bool HeaderReadable(const std::vector<uint8_t>& file, uint64_t offset) {
    if (offset + 22 > file.size()) return false;
    const uint8_t* h = &file[offset];
    if (h[0] == 0 || h[2] != '-' || h[6] != '-') return false;
    const bool pmarc = h[3] == 'p' && h[4] == 'm' && h[5] != 's' && h[20] == 0;
    if (!pmarc && (h[3] != 'l' || h[20] > 3 || (h[20] == 3 && (h[0] != 4 || h[1] != 0)))) return false;
    if (h[20] >= 2) return true;
    int tail = int(h[0]) - int(h[21]);
    if (h[20] == 0) return tail == 20 || tail >= 22;
    return tail == 20 || tail == 22 || tail == 23 || tail >= 25;
}

constexpr uint32_t kSelfExtractingScan = 4096;

struct ArchiveRows {
    uint32_t archiveOffset = 0;
    std::vector<Member> listed;  // the members a listing shows, in order
};

// The listing walks over directory entries and stops at the first header
// it cannot read.  Header offsets are known for the first member of every
// archive and, in the corpus folder, for every member.
void AddArchive(const std::string& folder, const manifest::Archive& archive, std::map<std::string, ArchiveRows>* out) {
    const std::string key = folder + archive.name;
    ArchiveRows& rows = (*out)[key];
    const std::vector<uint8_t> file = lzhhost::ReadFile(Path(key));
    const uint32_t archiveOffset = archive.archiveOffset();
    rows.archiveOffset = archiveOffset;
    if (archiveOffset + 21 > kSelfExtractingScan && archiveOffset > 0) return;  // the open does not find it
    for (const manifest::Member& row : archive.members) {
        if (row["member_index"] == "-") return;
        uint64_t headerOffset = row.column.count("header_offset") != 0 ? std::stoull(row["header_offset"])
                                : row["member_index"] == "0"           ? archiveOffset
                                                                       : UINT64_MAX;
        if (headerOffset != UINT64_MAX && !HeaderReadable(file, headerOffset)) return;
        const std::string& name = row["stored_name"];
        bool directory = !name.empty() && name.back() == '/';
        if (directory) continue;
        Member m;
        m.archive = key;
        m.archiveOffset = archiveOffset;
        m.name = name;
        m.method = row["method"];
        m.unpackedSize = uint32_t(std::stoul(row["unpacked_size"]));
        m.sha256 = row["sha256"];
        m.expect = row.column.count("expect") != 0 ? row["expect"] : "";
        m.note = row.column.count("note") != 0 ? row["note"] : row["notes"];
        rows.listed.push_back(m);
    }
}

const std::map<std::string, ArchiveRows>& Archives() {
    static const std::map<std::string, ArchiveRows> archives = [] {
        std::map<std::string, ArchiveRows> all;
        for (const char* folder : {"", "realworld/"})
            for (const manifest::Archive& archive : manifest::Read(Path(folder))) AddArchive(folder, archive, &all);
        return all;
    }();
    return archives;
}

const lzhhost::Library& TheLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

lzhhost::OpenOptions OptionsFor(uint32_t archiveOffset) {
    lzhhost::OpenOptions options;
    if (archiveOffset > 0) options.fileType = LZHF_FILETYPE_SELF_EXTRACTING;
    return options;
}

std::string TestName(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// ---------------------------------------------------------------------------
// Per archive: the listing, and refusal of what it did not list.

class CorpusListing : public testing::TestWithParam<std::string> {};

// Lists an opened archive and checks its rows against the manifest;
// answers whether they are the manifest's, so that the caller may go on.
bool ExpectListedAsTheManifestSays(lzhhost::Archive& archive, const lzhhost::RowBuilder& routines,
                                   const ArchiveRows& expected) {
    EXPECT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
    if (archive.openAnswer() != LZHF_OPEN_OK) return false;
    archive.List();
    const std::vector<lzhhost::Row>& rows = routines.rows();
    EXPECT_EQ(rows.size(), expected.listed.size());
    if (rows.size() != expected.listed.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].size, expected.listed[i].unpackedSize) << "row " << i << " " << expected.listed[i].name;
    return true;
}

TEST_P(CorpusListing, ShowsTheManifestsRowsAndRefusesTheRest) {
    const ArchiveRows& expected = Archives().at(GetParam());
    lzhhost::FileStream stream(Path(GetParam()));
    lzhhost::RowBuilder routines;
    lzhhost::Archive archive(TheLibrary(), stream, routines, OptionsFor(expected.archiveOffset));
    if (expected.listed.empty() && archive.openAnswer() != LZHF_OPEN_OK) return;  // nothing to list
    if (!ExpectListedAsTheManifestSays(archive, routines, expected)) return;
    const std::vector<lzhhost::Row>& rows = routines.rows();

    // A row the listing never reached cannot be extracted.
    lzhhost::MemorySink memory;
    testing_support::RecordingSink sink(memory);
    size_t abortsBefore = routines.aborts();
    lzhhost::ExtractResult result = archive.Extract(static_cast<uint32_t>(rows.size()), sink);
    EXPECT_EQ(routines.aborts(), abortsBefore + 1);
    EXPECT_EQ(result.resultWord, 0) << "the abort path leaves the result word";
    EXPECT_EQ(sink.writes(), 0u);
    EXPECT_EQ(result.progressReports, 0u);
}

std::vector<std::string> ArchiveKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, rows] : Archives()) keys.push_back(key);
    return keys;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusListing, testing::ValuesIn(ArchiveKeys()),
                         [](const testing::TestParamInfo<std::string>& instance) { return TestName(instance.param); });

// ---------------------------------------------------------------------------
// Per listed member: its extraction.

struct ListedMember {
    std::string key;
    size_t row;
};

// Test output names the archive and row instead of dumping the struct's bytes.
void PrintTo(const ListedMember& member, std::ostream* out) { *out << member.key << " row " << member.row; }

class CorpusMember : public testing::TestWithParam<ListedMember> {};

// Extracts row `row` of a listed archive and checks it against the manifest.
void ExpectExtractionAsTheManifestSays(lzhhost::Archive& archive, size_t row, const Member& m) {
    const Outcome outcome = ExpectedOutcome(m);
    lzhhost::MemorySink memory;
    testing_support::RecordingSink sink(memory);
    lzhhost::ExtractResult result = archive.Extract(static_cast<uint32_t>(row), sink);
    EXPECT_EQ(result.answer, static_cast<int16_t>(result.resultWord));
    const bool delivered = result.resultWord == 0;
    const bool rightBytes = memory.bytes().size() == m.unpackedSize && Sha256::Hex(memory.bytes()) == m.sha256;
    if (delivered) {
        ASSERT_NE(result.progressReports, 0u);
        EXPECT_EQ(result.lastPercent, 100u);
    }
    EXPECT_LE(memory.bytes().size(), m.unpackedSize) << "never more than the stated size";

    switch (outcome) {
        case Outcome::Delivered:
            EXPECT_EQ(result.resultWord, 0);
            EXPECT_TRUE(rightBytes) << memory.bytes().size() << " bytes, sha256 " << Sha256::Hex(memory.bytes());
            break;
        case Outcome::Refused:
            EXPECT_EQ(result.resultWord, 1);
            EXPECT_EQ(sink.writes(), 0u);
            EXPECT_EQ(result.progressReports, 0u);
            break;
        case Outcome::Failed: EXPECT_EQ(result.resultWord, 1) << "damaged data reported as delivered"; break;
        case Outcome::Either:
            EXPECT_TRUE(result.resultWord == 1 || rightBytes) << "delivered, but not the manifest's bytes";
            break;
    }
}

TEST_P(CorpusMember, ExtractsToTheManifestsBytes) {
    const ArchiveRows& rows = Archives().at(GetParam().key);
    const size_t row = GetParam().row;
    const Member& m = rows.listed[row];
    SCOPED_TRACE(m.method + " " + m.name + " (" + m.note + ")");

    lzhhost::FileStream stream(Path(GetParam().key));
    lzhhost::RowBuilder routines;
    lzhhost::Archive archive(TheLibrary(), stream, routines, OptionsFor(m.archiveOffset));
    ASSERT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
    archive.List();
    ASSERT_GT(routines.rows().size(), row) << "the listing did not reach this member";
    ExpectExtractionAsTheManifestSays(archive, row, m);
}

// Some hosts deliver at most one byte per read: opening (the
// self-extracting scan included), the header walk and every method's
// extraction must ask again for the rest, and take only an empty read as
// the end of the stream.
TEST_P(CorpusListing, OneByteReadsListAndExtractAsTheManifestSays) {
    const ArchiveRows& expected = Archives().at(GetParam());
    lzhhost::MemoryStream memory(lzhhost::ReadFile(Path(GetParam())));
    testing_support::FaultStream stream(memory);
    stream.SetMaxBytesPerRead(1);
    lzhhost::RowBuilder routines;
    lzhhost::Archive archive(TheLibrary(), stream, routines, OptionsFor(expected.archiveOffset));
    if (expected.listed.empty() && archive.openAnswer() != LZHF_OPEN_OK) return;  // nothing to list
    if (!ExpectListedAsTheManifestSays(archive, routines, expected)) return;
    for (size_t i = 0; i < expected.listed.size(); ++i) {
        const Member& m = expected.listed[i];
        SCOPED_TRACE("row " + std::to_string(i) + " " + m.method + " " + m.name + " (" + m.note + ")");
        ExpectExtractionAsTheManifestSays(archive, i, m);
    }
}

std::vector<ListedMember> ListedMembers() {
    std::vector<ListedMember> members;
    for (const auto& [key, rows] : Archives())
        for (size_t i = 0; i < rows.listed.size(); ++i) members.push_back({key, i});
    return members;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusMember, testing::ValuesIn(ListedMembers()),
                         [](const testing::TestParamInfo<ListedMember>& instance) {
                             return TestName(instance.param.key) + "_" + std::to_string(instance.param.row);
                         });

}  // namespace
