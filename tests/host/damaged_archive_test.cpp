// The damaged-archive table through the real library: each archive lists
// and extracts as its row says, in a number of host calls bounded by its
// size, and never delivers what its data cannot back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "archive.h"
#include "damaged_archives.h"
#include "host_decorators.h"
#include "library.h"
#include "row_builder.h"
#include "sinks.h"
#include "streams.h"
#include "texts.h"

namespace {

// Loaded on first use and shared by the whole table, so the library is not loaded again for each
// case.
const lzhhost::Library& FilterLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

// Rows, TestName and the test body all go through this one vector, so an index means the same case
// in each. Being a function static, it is built by whichever asks first.
const std::vector<damaged::Case>& Table() {
    static const std::vector<damaged::Case> cases = damaged::Cases(LZHF_TEST_DATA);
    return cases;
}

// What VwDoSpecial returns on its abort paths.
constexpr int16_t kAbortAnswer = -1;

// Host calls a listing may make: a few per row, and at most one per byte
// for the headers it reads.
size_t ListingBudget(const damaged::Case& c, size_t rows) { return 64 + 8 * (rows + 1) + c.bytes.size(); }
// Host calls an extraction may make: reads, seeks, tells, writes and
// progress together.
size_t ExtractionBudget(const damaged::Case& c) { return 256 + 2 * c.bytes.size(); }

// The parameter is an index into Table(), not the case itself.
class DamagedArchive : public testing::TestWithParam<size_t> {};

TEST_P(DamagedArchive, ListsAndExtractsAsItsRowSaysInBoundedWork) {
    const damaged::Case& c = Table()[GetParam()];
    SCOPED_TRACE(c.name);
    lzhhost::MemoryStream memory(c.bytes);
    testing_support::RecordingStream stream(memory);
    lzhhost::RowBuilder routines;
    routines.abortAnswer = kAbortAnswer;
    lzhhost::Archive archive(FilterLibrary(), stream, routines);
    // A refusal at open satisfies a case that expects no rows or states no count, and nothing
    // further is checked.
    if (archive.openAnswer() != LZHF_OPEN_OK) {
        EXPECT_EQ(c.rows.value_or(0), 0u) << "refused at open (" << archive.openAnswer() << ")";
        return;
    }

    const lzhhost::ListResult listed = archive.List();
    const std::vector<lzhhost::Row>& rows = routines.rows();
    const bool aborted = routines.aborts() > 0;
    // The count includes the calls made while opening, since the stream has recorded from the
    // start. A 500-byte archive with 3 rows may use 64 + 8 * 4 + 500 = 596 calls.
    EXPECT_LE(stream.calls(), ListingBudget(c, rows.size()));
    EXPECT_EQ(routines.malformedRows(), 0u);
    EXPECT_EQ(listed.answer, aborted ? 1 : 0) << "answer 1 exactly when the listing aborts";
    EXPECT_TRUE(listed.ended != aborted) << "the listing ends with the section end or an abort";
    switch (c.listing) {
        case damaged::Listing::Ends:
            EXPECT_FALSE(aborted);
            EXPECT_EQ(rows.size(), c.rows.value());
            break;
        case damaged::Listing::EndsOrAborts:
            // A stated count holds here even when the listing aborts, unlike RowOrAborts below,
            // which checks it only for a listing that ended normally.
            if (c.rows) {
                EXPECT_EQ(rows.size(), *c.rows);
            }
            break;
        case damaged::Listing::RowOrAborts:
            if (!aborted) {
                EXPECT_EQ(rows.size(), c.rows.value()) << "a member hidden from the listing";
            }
            break;
    }
    if (c.lastName && !rows.empty()) {
        EXPECT_EQ(lzhhost::StoredBytes(rows.back().name), *c.lastName);
    }

    // The failed expectations above do not stop the test, so the row count caps the loop and keeps
    // rows[i] in range.
    const size_t extracted = std::min(rows.size(), c.extractedRows);
    for (size_t i = 0; i < extracted; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // Each extraction is measured against its own budget, without the calls of the listing or
        // of earlier rows.
        stream.Clear();
        lzhhost::NullSink nowhere;
        testing_support::RecordingSink sink(nowhere);
        const lzhhost::ExtractResult result = archive.Extract(static_cast<uint32_t>(i), sink);
        // For a 500-byte archive, stream calls, writes and progress reports together may reach 256
        // + 2 * 500 = 1256.
        EXPECT_LE(stream.calls() + sink.writes() + result.progressReports, ExtractionBudget(c))
            << stream.reads() << " reads, " << sink.writes() << " writes, " << result.progressReports
            << " progress reports";
        EXPECT_LE(sink.bytesAccepted(), rows[i].size) << "more than the stated size";
        EXPECT_LE(stream.emptyReads(), 1u) << "read on after the stream ended";
        // Intact rows come first: with intactRows 2, rows 0 and 1 must deliver and every later row
        // is held to damagedRows.
        const damaged::Result expected = i < c.intactRows ? damaged::Result::Delivers : c.damagedRows;
        switch (expected) {
            case damaged::Result::Delivers:
                EXPECT_EQ(result.resultWord, 0);
                EXPECT_EQ(sink.bytesAccepted(), rows[i].size);
                break;
            // Some output may come out before the damage is noticed, so the case caps it with
            // maxDelivered instead of demanding none.
            case damaged::Result::Fails:
                EXPECT_EQ(result.resultWord, 1) << "damaged data reported as delivered";
                EXPECT_LE(sink.bytesAccepted(), c.maxDelivered);
                break;
            // Whether the damage shows is left open, but the limits on calls, size and empty reads
            // above still apply.
            case damaged::Result::Either:
                EXPECT_TRUE(result.resultWord == 0 || result.resultWord == 1) << result.resultWord;
                break;
        }
    }
}

// GoogleTest takes only letters, digits and underscores here, and wants names unique: "cut-short"
// becomes "cut_short", so two cases must differ in more than punctuation. The cast keeps negative
// char values out of isalnum.
std::string TestName(const testing::TestParamInfo<size_t>& info) {
    std::string name = Table()[info.param].name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::vector<size_t> Rows() {
    std::vector<size_t> indexes(Table().size());
    for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
    return indexes;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedArchive, testing::ValuesIn(Rows()), TestName);

}  // namespace
