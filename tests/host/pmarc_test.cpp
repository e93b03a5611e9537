// PMarc archives through the loaded library, beyond the corpus rows: the
// generated -pm1- and -pm2- archives member by member, a self-extractor
// built around a real -pm2- archive, and damaged members, which must fail
// in work bounded by their data.
#include <gtest/gtest.h>

#include <cstdint>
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

using Bytes = std::vector<uint8_t>;

std::string TestData(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/" + name; }

// The library is loaded on the first call and then shared by every test in this program, since the
// static lives until exit.
const lzhhost::Library& TheLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

struct Extraction {
    uint16_t result = 0xFFFF;
    Bytes bytes;
    uint64_t reads = 0;  // host reads the extraction made
};

// `members[i]` is the extraction of `rows[i]`. Both stay empty when the open is refused, so a test
// checks the answer or the row count before it indexes.
struct Listed {
    int16_t openAnswer = 0;
    std::vector<lzhhost::Row> rows;
    std::vector<Extraction> members;
};

// Opens, lists, and extracts every listed member.
Listed ListAndExtract(Bytes archive, uint16_t fileType = LZHF_FILETYPE_PLAIN) {
    // The archive reads through `stream`, which wraps `bytes`, and fills `routines`; all three are
    // declared before it so that they outlive it.
    lzhhost::MemoryStream bytes(std::move(archive));
    testing_support::RecordingStream stream(bytes);
    lzhhost::RowBuilder routines;
    lzhhost::OpenOptions options;
    options.fileType = fileType;
    lzhhost::Archive a(TheLibrary(), stream, routines, options);
    Listed listed;
    listed.openAnswer = a.openAnswer();
    if (listed.openAnswer != LZHF_OPEN_OK) return listed;
    a.List();
    listed.rows = routines.rows();
    for (uint32_t i = 0; i < listed.rows.size(); ++i) {
        lzhhost::MemorySink sink;
        // Drops the reads recorded by the open, the listing and earlier members, so that `reads`
        // counts this extraction alone.
        stream.Clear();
        const lzhhost::ExtractResult r = a.Extract(i, sink);
        listed.members.push_back({r.resultWord, sink.bytes(), stream.reads()});
    }
    return listed;
}

std::string Name(const lzhhost::Row& row) { return std::string(row.name.begin(), row.name.end()); }

TEST(PmarcHost, GeneratedArchivesListAndExtractToTheirBytes) {
    size_t members = 0;
    for (const manifest::Archive& archive : manifest::Read(TestData("pmarc"))) {
        SCOPED_TRACE(archive.name);
        const Listed listed = ListAndExtract(lzhhost::ReadFile(TestData("pmarc/" + archive.name)));
        ASSERT_EQ(listed.openAnswer, LZHF_OPEN_OK);
        ASSERT_EQ(listed.rows.size(), archive.members.size());
        for (size_t i = 0; i < listed.rows.size(); ++i) {
            const manifest::Member& m = archive.members[i];
            EXPECT_EQ(Name(listed.rows[i]), m["stored_name"]);
            EXPECT_EQ(listed.rows[i].size, std::stoul(m["unpacked_size"]));
            EXPECT_EQ(listed.members[i].result, 0) << m["stored_name"];
            EXPECT_EQ(Sha256::Hex(listed.members[i].bytes), m["sha256"]) << m["stored_name"];
            ++members;
        }
    }
    // The loops above would pass with nothing to check if the manifest were empty; the fixed total
    // rules that out.
    EXPECT_EQ(members, 38u);
}

// A PMarc 2 self-extractor starts with a "-pms-" pseudo-header whose packed
// size spans the program, 2157 bytes up to the first real member.
TEST(PmarcHost, SelfExtractorAroundARealArchive) {
    // These 26 bytes are the whole pseudo-header: a size byte of 0x18 (24) plus the two bytes it
    // leaves out. The packed size at offset 7 is 0x0853 = 2131, and 26 + 2131 = 2157.
    Bytes file = {0x18, 0x79, 0x2d, 0x70, 0x6d, 0x73, 0x2d, 0x53, 0x08, 0x00, 0x00, 0xd7, 0x0d,
                  0x0a, 0x50, 0x4d, 0x73, 0x66, 0x78, 0x20, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f};
    // Keeps the header and fills up to offset 2157, where the real archive must begin.
    file.resize(2157, 0xC9);
    const Bytes archive = lzhhost::ReadFile(TestData("corpus/realworld/pmarc2/pm2.pma"));
    file.insert(file.end(), archive.begin(), archive.end());

    const Listed listed = ListAndExtract(file, LZHF_FILETYPE_SELF_EXTRACTING);
    ASSERT_EQ(listed.openAnswer, LZHF_OPEN_OK);
    // One row only: the pseudo-header itself must not be listed as a member.
    ASSERT_EQ(listed.rows.size(), 1u);
    EXPECT_EQ(Name(listed.rows[0]), "GPL-2.");
    EXPECT_EQ(listed.members[0].result, 0);
    EXPECT_EQ(Sha256::Hex(listed.members[0].bytes), "891ff81846fa2544373b4eec884593050069973c9be6771ed279959721aee739");
}

// The first member's header of a real archive, changed; its data follows.
struct Damage {
    const char* what;
    void (*apply)(Bytes& archive, size_t dataStart, size_t packed);
};

// Overwrites four bytes in place, lowest first; `b` must already reach `at + 4`.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Byte 1 holds the sum, modulo 256, of the `b[0]` bytes from offset 2 on. It has to run after the
// last header change, or the header would no longer match its checksum.
void FixChecksum(Bytes& b) {
    uint8_t sum = 0;
    for (size_t i = 2; i < size_t(b[0]) + 2; ++i) sum = uint8_t(sum + b[i]);
    b[1] = sum;
}

const Damage kDamage[] = {
    {"data cut in half",
     [](Bytes& b, size_t start, size_t packed) {
         // The header states the halved size too, so header and data agree; the unpacked size
         // stays, and the decoder runs out of input before reaching it.
         PutLe32(b, 7, uint32_t(packed / 2));
         b.resize(start + packed / 2);
         // A zero size byte ends the archive right after the shortened data.
         b.push_back(0);
     }},
    {"stated size 0xFFFFFFFF, CRC 0",
     [](Bytes& b, size_t start, size_t) {
         // Offset 11 is the unpacked size; the CRC is the header's last two bytes, just before the
         // data.
         PutLe32(b, 11, 0xFFFFFFFFu);
         b[start - 2] = 0;
         b[start - 1] = 0;
     }},
    {"a byte of the data flipped", [](Bytes& b, size_t start, size_t packed) { b[start + packed / 3] ^= 0x5A; }},
};

TEST(PmarcHost, DamagedMembersFailInBoundedWork) {
    for (const char* name : {"pmarc124/pm1.pma", "pmarc2/pm2.pma", "pmarc2/comment.pma"}) {
        const Bytes original = lzhhost::ReadFile(TestData("corpus/realworld/") + name);
        // The size byte counts neither itself nor the checksum byte, hence the 2.
        const size_t start = 2u + original[0];
        // Takes the low three bytes of the field, enough for members below 16 MiB.
        const size_t packed = size_t(original[7]) | size_t(original[8]) << 8 | size_t(original[9]) << 16;
        for (const Damage& d : kDamage) {
            SCOPED_TRACE(std::string(name) + ": " + d.what);
            // A fresh copy each time, so that damages don't add up.
            Bytes damaged = original;
            d.apply(damaged, start, packed);
            FixChecksum(damaged);
            const Listed listed = ListAndExtract(damaged);
            // Also catches a refused open, which leaves no rows.
            ASSERT_EQ(listed.rows.size(), 1u);
            EXPECT_EQ(listed.members[0].result, 1);
            EXPECT_LE(listed.members[0].bytes.size(), 2 * 1024 * 1024u);
            // `packed` is the size before the damage, so the halved member gets the same limit as
            // the others.
            EXPECT_LE(listed.members[0].reads, packed + 16) << "reads bounded by the data";
        }
    }
}

}  // namespace
