// The filter's frame as a host sees it: exported symbols, the entry table,
// information queries, routine binding, the resume point and opening.
#include <gtest/gtest.h>

#include "lzhhost.h"

namespace {

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library = new lzhhost::Library(LZHF_LIBRARY_PATH); }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    static std::string Corpus(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/corpus/" + name; }
    static lzhhost::Library* library;
};

lzhhost::Library* Frame::library = nullptr;

TEST_F(Frame, PlainArchiveOpensWithItsName) {
    lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
    lzhhost::CallRecorder calls;
    lzhhost::Archive archive(*library, stream, calls, {LZHF_FILETYPE_PLAIN, 0x12345678u, ""});
    EXPECT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
    EXPECT_EQ(archive.openRecord().recordValue, 5);
    EXPECT_EQ(archive.fileTypeName(), "LZH Compress");
}

}  // namespace
