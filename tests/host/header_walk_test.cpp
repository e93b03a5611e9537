// lzh's own header walk against the filter's listing: for every archive of
// the corpus and for hand-built headers of each kind, the members the walk
// says the listing shows are the listing's rows, with the same names, sizes
// and types.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive.h"
#include "library.h"
#include "manifest.h"
#include "memory_stream.h"
#include "row_builder.h"
#include "scan.h"
#include "streams.h"
#include "temp_dir.h"
#include "texts.h"

namespace {

using namespace testing_support;

struct Walked {
    std::vector<std::string> listed;  // what the walk expects each row to show
    std::vector<std::string> rows;    // what the filter's rows show
    std::vector<lzh::MemberHeaderInfo> headers;
};

std::string Shown(const std::string& name, uint32_t size, const std::string& type) {
    return manifest::Describe(name, size, 0, type);
}

Walked WalkAndList(const std::string& path) {
    Walked w;
    std::vector<uint8_t> head = lzhhost::ReadFile(path);
    std::optional<lzh::Location> location = lzh::LocateArchive(head);
    if (!location) return w;
    int fd = open(path.c_str(), O_RDONLY);
    w.headers = lzh::WalkMemberHeaders(fd, location->archiveAt);
    close(fd);
    for (const lzh::MemberHeaderInfo& h : w.headers)
        if (h.listed) w.listed.push_back(Shown(h.storedName.substr(0, 256), lzh::ListedSize(h.originalSize), h.type));

    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    lzhhost::FileStream stream(path, location->streamBase);
    lzhhost::RowBuilder rows;
    lzhhost::OpenOptions options;
    options.fileType = location->fileType;
    lzhhost::Archive archive(library, stream, rows, options);
    if (archive.openAnswer() == 0 && archive.List().answer == 0)
        for (const lzhhost::Row& r : rows.rows()) w.rows.push_back(Shown(lzhhost::StoredBytes(r.name), r.size, r.type));
    return w;
}

TEST(HeaderWalk, AgreesWithTheListingOnEveryCorpusArchive) {
    int compared = 0;
    const std::string corpus = std::string(LZHF_TEST_DATA) + "/corpus";
    for (const std::string& folder : {corpus, corpus + "/realworld"}) {
        for (const manifest::Archive& archive : manifest::Read(folder)) {
            SCOPED_TRACE(archive.name);
            Walked w = WalkAndList(folder + "/" + archive.name);
            if (w.rows.empty()) continue;  // archives the filter does not list in full
            EXPECT_EQ(w.listed, w.rows);
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// The search for an archive's start tests every position of the file's
// first bytes: a header that begins near their end is read no further than
// they go, in every level, and is no archive.
TEST(HeaderWalk, AHeaderStartInAFilesLastBytesIsReadNoFurther) {
    const std::string corpus = std::string(LZHF_TEST_DATA) + "/corpus/";
    for (const std::string name : {"lh5-level0.lzh", "lh5-level1.lzh", "lh5-level2.lzh", "lh5-level3.lzh"}) {
        const std::vector<uint8_t> archive = lzhhost::ReadFile(corpus + name);
        // A header of any level needs 32 bytes or more.
        for (size_t kept = 21; kept < 32; ++kept) {
            // Exactly as long as its bytes, so that a read past them is seen.
            std::vector<uint8_t> file(100 + kept, 'x');
            std::copy(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(kept), file.begin() + 100);
            EXPECT_FALSE(lzh::LocateArchive(file).has_value()) << name << ", " << kept << " bytes of its header";
        }
    }
}

TEST(HeaderWalk, ReadsEachHeaderKindAsTheFilterDoes) {
    const Bytes os68kTail = {0x34, 0x12, 'K', 0, 0x60, 0x8f, 0x3d, 0x4b, 0x60, 0x8f, 0x3d, 0x4b, 0x27, 0, 0, 0, 0, 0};
    Bytes os68k = BaseHeader(0, Text("osk.txt"), os68kTail, 2);
    Bytes filler = BaseHeader(1, Text("filler.txt"), {0x34, 0x12, 'M', 0xAA, 0, 0}, 2);
    const std::vector<Bytes> members = {
        HeaderAndData(Level3Header({{0x00, {0, 0}}, {0x02, {'d', 0xFF}}, {0x01, Text("three")}}, 3), "333"),
        HeaderAndData(os68k, "kk"),
        HeaderAndData(filler, "ff"),
        HeaderAndData(Level2Header({{0x02, LongDirectory(300)}, {0x01, Text("a.txt")}}, 1), "a"),
        HeaderAndData(Level2Header({{0x45, {'u', 0, 0xFF, 0xFF}}, {0x44, {0xE9, 0, 't', 0}}}, 1), "u"),
        HeaderAndData(Level2Header({{0x02, {'c', 'a', 'f', 0xE9, 0xFF}}, {0x01, Text("x")}}, 1), "x"),
        HeaderAndData(Level2Header({{0x02, {'e', 0xFF}}}, 0, 1000000000, 'U', 0, "-lhd-"), ""),
        HeaderAndData(Level2Header({{0x01, Text("big")}, {0x42, WideSizes(1, 0x100000000ull)}}, 1), "b"),
    };
    Bytes archive;
    for (const Bytes& m : members) Append(archive, m);
    archive.push_back(0);
    TempDir dir;
    const std::string path = (dir.path() / "kinds.lzh").string();
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_EQ(write(fd, archive.data(), archive.size()), ssize_t(archive.size()));
    close(fd);

    Walked w = WalkAndList(path);
    ASSERT_EQ(w.headers.size(), members.size());
    EXPECT_EQ(w.rows.size(), members.size() - 1);
    EXPECT_EQ(w.listed, w.rows);
    EXPECT_EQ(w.headers[1].osId, 'K');
    EXPECT_EQ(w.headers[1].unixTime, 0x4B3D8F60u);
    EXPECT_EQ(w.headers[3].storedName, std::string(300, 'd') + "\\a.txt");
    EXPECT_EQ(w.headers[4].storedName, "u\\\xC3\xA9t");
    EXPECT_EQ(w.headers[7].originalSize, 0x100000000ull);
}

}  // namespace
