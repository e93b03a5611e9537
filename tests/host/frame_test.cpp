// The filter's frame as a host sees it, through the real shared library:
// exported symbols, the entry table, information queries, routine binding,
// the resume point and opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive.h"
#include "host_decorators.h"
#include "library.h"
#include "streams.h"

namespace {

std::string Corpus(const std::string& name) { return std::string(LZHF_TEST_DATA) + "/corpus/" + name; }

// archive name -> archive_offset column of the corpus manifest.
std::map<std::string, uint32_t> ArchiveOffsets() {
    // The first line of the manifest is taken as the column header, so the offset column is found
    // by its title and may stand anywhere in the row.
    std::ifstream in(Corpus("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> columns;
    // `header` took its own copy of `line` when it was built, so the loop can reuse `line` for
    // each column title without disturbing the text being split.
    for (std::istringstream header(line); std::getline(header, line, '\t');) columns.push_back(line);
    // If the title is missing, the index stops at columns.size(). A row no wider than the header
    // then fails the size check below and adds nothing, so the map comes back empty.
    size_t offsetColumn = 0;
    while (offsetColumn < columns.size() && columns[offsetColumn] != "archive_offset") ++offsetColumn;
    std::map<std::string, uint32_t> offsets;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
        // Rows too short to reach the column are skipped, blank lines among them. A name that
        // recurs on several rows keeps the value of its last row, and a field that does not start
        // with a number makes stoul throw.
        if (fields.size() > offsetColumn) offsets[fields[0]] = static_cast<uint32_t>(std::stoul(fields[offsetColumn]));
    }
    return offsets;
}

uint32_t ResumeOffset(const std::vector<uint8_t>& resume) {
    // The offset is stored low byte first: 34 12 00 00 reads as 0x1234. Each byte is widened to
    // uint32_t before its shift, so a top byte of 0x80 or more does not run into the sign bit of
    // an int. The vector must hold at least four bytes.
    return uint32_t{resume[0]} | uint32_t{resume[1]} << 8 | uint32_t{resume[2]} << 16 | uint32_t{resume[3]} << 24;
}

// Asks the `nm` tool for the dynamic symbols the library defines. Imports are left out by
// --defined-only, and a name listed twice is returned twice.
std::vector<std::string> ExportedDynamicSymbols() {
    std::string command = std::string("nm -D --defined-only '") + LZHF_LIBRARY_PATH + "'";
    // pclose is the deleter, so the pipe is closed on every way out. unique_ptr does not call it
    // for a null pointer, which is what a failed popen gives.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<std::string> names;
    // An empty list cannot equal the expected set of names, so a failure to start the command
    // shows up as a failed test.
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol prints as address, type letter and name, parted by blanks. A line with
        // fewer fields leaves `name` empty and is dropped below.
        fields >> address >> type >> name;
        // Version-node names (type A, address 0) are not symbols of the code.
        if (!name.empty() && type != "A") names.push_back(name);
    }
    return names;
}

// The library is loaded once for the whole suite and shared by its tests. Each test that needs an
// instance makes its own, so routines bound in one test do not carry over to another through the
// fixture.
class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library = new lzhhost::Library(LZHF_LIBRARY_PATH); }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    const lzhhost::EntryTable& entries() const { return library->entries(); }

    // A null extraction request: the filter answers with AbortProcessing's
    // answer and leaves the result word alone.
    int16_t NullRequest(lzhhost::StreamBase& stream, void* instance, uint16_t* resultWord) {
        // Only the stream, the result word and the instance are given. Callers preset the result
        // word to a value of their own to see whether it was written.
        return entries().doSpecial(stream.stream(), nullptr, nullptr, nullptr, resultWord, nullptr, instance);
    }

    static lzhhost::Library* library;
};

lzhhost::Library* Frame::library = nullptr;

TEST_F(Frame, ExportsExactlyTheTwentyEntryPoints) {
    std::vector<std::string> names = ExportedDynamicSymbols();
    std::set<std::string> exported(names.begin(), names.end());
    const std::set<std::string> expected = {
        "VwGetRtns",
        "VwStreamOpen",
        "VwStreamSection",
        "VwStreamRead",
        "VwStreamTell",
        "VwStreamSeek",
        "VwGetInfo",
        "VwGetData",
        "VwSetData",
        "VwLocalUp",
        "VwLocalDown",
        "VwAllocProc",
        "VwFreeProc",
        "VwSetUser",
        "VwSetSoRtn",
        "VwStreamClose",
        "VwStreamReadRecord",
        "VwDoSpecial",
        "VwGetSectionDataFunc",
        "VwSetSectionDataFunc",
    };
    EXPECT_EQ(exported, expected);
    // The set above hides repeats; comparing the raw count as well catches a name that is exported
    // twice.
    EXPECT_EQ(names.size(), expected.size());
}

TEST_F(Frame, EntryTableSlotsFollowTheSlotCount) {
    // The two null entries, slots 15 and 16, are slots the library must fill with null. They are
    // checked like the others, not skipped.
    const char* const slotNames[18] = {
        "VwStreamOpen", "VwStreamSection", "VwStreamRead",  "VwStreamTell", "VwStreamSeek", "VwGetInfo",
        "VwGetData",    "VwSetData",       "VwLocalUp",     "VwLocalDown",  "VwAllocProc",  "VwFreeProc",
        "VwSetUser",    "VwSetSoRtn",      "VwStreamClose", nullptr,        nullptr,        "VwStreamReadRecord",
    };
    // Tells a slot that was never written from one that was written with null.
    void* const sentinel = reinterpret_cast<void*>(0x5A5A5A5A);
    void* const doSpecial = library->ExportedAddress("VwDoSpecial");
    ASSERT_NE(doSpecial, nullptr);
    // The counts sit on the steps of the layout: 18 fills slots 0 to 17, 19 adds VwDoSpecial in
    // slot 18, and 23 adds nulls in 19 to 22. From 30 on, nulls run through slot 33, past the
    // count itself, so a caller's table needs room for 34 slots. The 40 here leave six to show
    // that nothing is written beyond.
    for (const uint16_t count : std::initializer_list<uint16_t>{18, 19, 23, 30, 33}) {
        SCOPED_TRACE(count);
        std::vector<void*> table(40, sentinel);
        library->GetRtns(table.data(), count);
        for (size_t slot = 0; slot < 18; ++slot) {
            void* expected = slotNames[slot] ? library->ExportedAddress(slotNames[slot]) : nullptr;
            EXPECT_EQ(table[slot], expected) << "slot " << slot;
        }
        EXPECT_EQ(table[18], count >= 19 ? doSpecial : sentinel);
        for (size_t slot = 19; slot <= 22; ++slot) EXPECT_EQ(table[slot], count >= 23 ? nullptr : sentinel) << slot;
        for (size_t slot = 23; slot <= 33; ++slot) EXPECT_EQ(table[slot], count >= 30 ? nullptr : sentinel) << slot;
        for (size_t slot = 34; slot < 40; ++slot) EXPECT_EQ(table[slot], sentinel) << slot;
    }
}

TEST_F(Frame, InformationQueries) {
    struct NumberQuery {
        uint16_t query;
        uint16_t value;
    };
    for (NumberQuery q :
         std::vector<NumberQuery>{{1, 8}, {2, 952}, {3, 188}, {4, 400}, {5, 440}, {6, 2}, {10, 0}, {11, 0}}) {
        unsigned char buffer[16];
        // The answer is two bytes wide. The fill lets the check on buffer[2] see a query that
        // writes a wider number.
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(entries().getInfo(buffer, q.query), 1) << q.query;
        uint16_t value;
        std::memcpy(&value, buffer, 2);
        EXPECT_EQ(value, q.value) << q.query;
        EXPECT_EQ(buffer[2], 0xAB) << q.query;
    }

    uint16_t types[8] = {};
    EXPECT_EQ(entries().getInfo(types, 7), 1);
    EXPECT_EQ(types[0], LZHF_FILETYPE_PLAIN);
    EXPECT_EQ(types[1], LZHF_FILETYPE_SELF_EXTRACTING);

    // Query 13 runs on the same words as query 12, so the zero in words[0] must have replaced the
    // marker. words[1] stays all ones only if neither query wrote more than four bytes.
    uint32_t words[4] = {~0u, ~0u, ~0u, ~0u};
    EXPECT_EQ(entries().getInfo(words, 12), 1);
    EXPECT_EQ(words[0], LZHF_INFO_MARKER);
    EXPECT_EQ(entries().getInfo(words, 13), 1);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], ~0u);

    // Just below and just above the known queries 1 to 13, and the largest number a query can
    // have. A refused query answers 0 and leaves the buffer alone.
    for (const uint16_t refused : std::initializer_list<uint16_t>{0, 14, 0xFFFF}) {
        unsigned char buffer[16];
        std::memset(buffer, 0xAB, sizeof buffer);
        EXPECT_EQ(entries().getInfo(buffer, refused), 0) << refused;
        for (unsigned char b : buffer) EXPECT_EQ(b, 0xAB) << refused;
    }
}

TEST_F(Frame, BuildDateAndTimeQueries) {
    char date[16];
    // The text has the form "Jan  5 2020": 11 characters and a terminator. The first '#' left, at
    // index 12, shows that the writing stopped there.
    std::memset(date, '#', sizeof date);
    ASSERT_EQ(entries().getInfo(date, 8), 1);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(date[12], '#');
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::string month(date, 3);
    // A month's name starts at a multiple of 3, so a match across two names, such as "anF" at 1,
    // is turned down. npos is itself divisible by 3 and would pass, which is why the next check is
    // needed too.
    EXPECT_EQ(months.find(month) % 3, 0u) << month;
    EXPECT_NE(months.find(month), std::string::npos) << month;
    EXPECT_EQ(date[3], ' ');
    // A day below 10 may be padded with a blank instead of a zero.
    EXPECT_TRUE(date[4] == ' ' || std::isdigit(static_cast<unsigned char>(date[4]))) << date;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[5]))) << date;
    EXPECT_EQ(date[6], ' ');
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << date;

    char time[12];
    // The same check for "hh:mm:ss": eight characters, the terminator at index 8, and the fill
    // untouched from index 9.
    std::memset(time, '#', sizeof time);
    ASSERT_EQ(entries().getInfo(time, 9), 1);
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(time[9], '#');
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[i]))) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
}

// Counts calls through an address that the filter must never keep.
int spyCalls = 0;
// The answer 99 differs from the 7 the recorder gives for an abort, so a spy bound by mistake
// would show in the answer as well as in the count.
int16_t SpyRoutine(int32_t, void*, void*) {
    ++spyCalls;
    return 99;
}

// Everything the filter says about an archive: a full listing and a null
// extraction request.
struct Observation {
    std::vector<testing_support::Call> calls;
    int16_t doSpecialAnswer;
    uint16_t resultWord;
};

TEST_F(Frame, RefusedRoutineIdsChangeNothing) {
    // Runs the same open, listing and null request each time, with only the refused ids differing,
    // so the two observations can be compared call by call.
    auto observe = [&](const std::vector<int16_t>& refusedIds) {
        lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
        testing_support::CallRecorder calls;
        calls.abortAnswer = 7;
        std::optional<testing_support::UserValueGuard> guard;  // outlives the archive's close
        lzhhost::Archive archive(*library, stream, calls);
        // The guard needs the instance, which exists only once the archive is made, yet it has to
        // be declared before the archive to be destroyed after it. The optional parts the two
        // moments.
        guard.emplace(entries(), calls, archive.instance());
        for (int16_t id : refusedIds) entries().setSoRtn(id, reinterpret_cast<void*>(SpyRoutine), archive.instance());
        archive.List();
        Observation seen{{}, 0, 0xBEEF};
        // Made after the listing, so the abort call is the last one recorded.
        seen.doSpecialAnswer = NullRequest(stream, archive.instance(), &seen.resultWord);
        seen.calls = calls.calls();
        return seen;
    };
    // The count is shared by all guards and may already be above zero, so only its change across
    // the two runs is checked.
    size_t mismatchesBefore = testing_support::UserValueGuard::mismatches();
    Observation reference = observe({});
    // Ids on both sides of zero, and the two ends of the int16_t range.
    Observation afterRefused = observe({0, 119, 120, 124, -1, 125, 0x7FFF, -0x8000});

    EXPECT_EQ(spyCalls, 0);
    EXPECT_EQ(testing_support::UserValueGuard::mismatches(), mismatchesBefore);
    EXPECT_EQ(afterRefused.doSpecialAnswer, 7);
    EXPECT_EQ(afterRefused.resultWord, 0xBEEF);
    // Fatal on purpose: the loop below indexes both lists by the length of the reference.
    ASSERT_EQ(afterRefused.calls.size(), reference.calls.size());
    for (size_t i = 0; i < reference.calls.size(); ++i) {
        EXPECT_EQ(afterRefused.calls[i].id, reference.calls[i].id) << i;
        EXPECT_EQ(afterRefused.calls[i].args, reference.calls[i].args) << i;
    }
    EXPECT_EQ(afterRefused.calls.back().id, LZHF_ROUTINE_ABORT_PROCESSING);
}

TEST_F(Frame, NullRoutineBecomesTheDoNothingRoutine) {
    lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
    testing_support::CallRecorder calls;
    calls.abortAnswer = 7;
    lzhhost::Archive archive(*library, stream, calls);
    entries().setSoRtn(LZHF_ROUTINE_EMIT_BOUNDARY, nullptr, archive.instance());
    entries().setSoRtn(LZHF_ROUTINE_ABORT_PROCESSING, nullptr, archive.instance());

    archive.List();
    uint16_t resultWord = 0xBEEF;
    // The request must still return normally with the routine unbound. Its answer is not checked;
    // only the result word and the absence of a recorded abort are.
    NullRequest(stream, archive.instance(), &resultWord);

    std::vector<int16_t> ids = calls.ids();
    EXPECT_NE(std::count(ids.begin(), ids.end(), LZHF_ROUTINE_OPEN_TEXT_CELL), 0);  // the other routines still work
    EXPECT_EQ(std::count(ids.begin(), ids.end(), LZHF_ROUTINE_EMIT_BOUNDARY), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), LZHF_ROUTINE_ABORT_PROCESSING), 0);
    EXPECT_EQ(resultWord, 0xBEEF);
}

TEST_F(Frame, LocalUpResetsEveryRoutine) {
    lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
    testing_support::CallRecorder calls;
    calls.abortAnswer = 7;
    lzhhost::Archive archive(*library, stream, calls);
    uint16_t resultWord = 0;
    // Without this proof that the recorder was bound, the empty call list after the reset would
    // show nothing. The request itself records an abort call, hence the Clear that follows.
    ASSERT_EQ(NullRequest(stream, archive.instance(), &resultWord), 7);  // bound before the reset
    calls.Clear();

    int value = 0;
    void* out = nullptr;
    // localUp hands its first argument back through `out` and resets the routines of the instance
    // given third. An unrelated address is passed first to show that it is returned as it came.
    entries().localUp(&value, &out, archive.instance());
    EXPECT_EQ(out, &value);
    archive.List();
    NullRequest(stream, archive.instance(), &resultWord);
    EXPECT_TRUE(calls.calls().empty());

    out = nullptr;
    entries().localDown(&value, &out);
    EXPECT_EQ(out, &value);
}

TEST_F(Frame, ResumePointIsCopiedOutAndBackUnchecked) {
    lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
    testing_support::CallRecorder calls;
    lzhhost::Archive archive(*library, stream, calls);
    ASSERT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
    // A plain open with the stream at its start leaves a resume point of all zeros, that is,
    // offset 0.
    EXPECT_EQ(archive.GetData(), std::vector<uint8_t>(LZHF_RESUME_POINT_SIZE, 0));

    // Read as an offset, the first four bytes give 0xCCDDEEFF. The filter must take the value as
    // it is and give back all eight bytes unchanged.
    const std::vector<uint8_t> arbitrary = {0xFF, 0xEE, 0xDD, 0xCC, 0x01, 0x02, 0x03, 0x04};
    archive.SetData(arbitrary);
    EXPECT_EQ(archive.GetData(), arbitrary);
}

TEST_F(Frame, StreamTellAndSeekEntryPointsDoNothing) {
    lzhhost::FileStream file(Corpus("lh5-level1.lzh"));
    testing_support::RecordingStream stream(file);
    testing_support::CallRecorder calls;
    lzhhost::Archive archive(*library, stream, calls);
    // Drops what opening did to the stream, so the counts below belong to the three calls alone.
    // The routine recorder is not cleared, so its empty list covers the open too.
    stream.Clear();
    EXPECT_EQ(entries().streamTell(stream.stream(), archive.instance()), 0);
    EXPECT_EQ(entries().streamSeek(stream.stream(), archive.instance()), 0);
    entries().streamReadRecord();
    EXPECT_EQ(stream.reads() + stream.seeks() + stream.tells(), 0u);
    EXPECT_TRUE(calls.calls().empty());
}

// The open record as bytes, so that untouched bytes can be seen.
struct RawRecord {
    unsigned char bytes[sizeof(OpenRecord)];
    RawRecord() { std::memset(bytes, 0xCC, sizeof bytes); }
};

// An instance driven by hand, for opens that hand the filter a raw record.
class RawInstance {
public:
    // Allocation comes first and localUp second, as localUp works on the instance. If the
    // allocation fails, the throw keeps the destructor from running, so nothing is released that
    // was never made.
    explicit RawInstance(const lzhhost::EntryTable& entries) : entries_(entries), instance_(entries.allocProc()) {
        if (instance_ == nullptr) throw std::runtime_error("no instance");
        void* out = nullptr;
        entries_.localUp(instance_, &out, instance_);
    }
    // Undoes the setup in reverse, with freeProc last because the calls before it still use the
    // instance. The close is made even when an open was refused, and with a null stream.
    ~RawInstance() {
        entries_.streamClose(nullptr, instance_);
        void* out = nullptr;
        entries_.localDown(instance_, &out);
        entries_.freeProc(instance_);
    }
    int16_t Open(lzhhost::StreamBase& stream, uint16_t fileType, RawRecord& record) {
        return entries_.streamOpen(stream.stream(), fileType, "", record.bytes, instance_);
    }

private:
    const lzhhost::EntryTable& entries_;
    void* instance_;
};

TEST_F(Frame, PlainOpenFillsOnlyTheRecordValueAndName) {
    lzhhost::FileStream stream(Corpus("lh5-level1.lzh"));
    RawInstance instance(entries());
    RawRecord record;
    const uint32_t openValue = 0x12345678u;
    // Bytes 4 to 7 carry a value from the host into the open. It is set to something other than
    // the 0xCC fill, so the check below proves that it was kept.
    std::memcpy(record.bytes + 4, &openValue, 4);

    EXPECT_EQ(instance.Open(stream, LZHF_FILETYPE_PLAIN, record), LZHF_OPEN_OK);
    int32_t recordValue;
    std::memcpy(&recordValue, record.bytes, 4);
    EXPECT_EQ(recordValue, 5);
    uint32_t keptValue;
    std::memcpy(&keptValue, record.bytes + 4, 4);
    EXPECT_EQ(keptValue, openValue);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(record.bytes[i], 0xCC) << i;
    const char name[] = "LZH Compress";
    // sizeof counts the terminator, so 13 bytes are compared, at 12 to 24. The bytes from 25 on
    // must still hold the fill.
    EXPECT_EQ(std::memcmp(record.bytes + 12, name, sizeof name), 0);
    for (size_t i = 12 + sizeof name; i < sizeof record.bytes; ++i) EXPECT_EQ(record.bytes[i], 0xCC) << i;
    EXPECT_EQ(stream.position(), 0);
}

TEST_F(Frame, UnknownFileTypeTouchesNeitherRecordNorStream) {
    lzhhost::FileStream file(Corpus("lh5-level1.lzh"));
    testing_support::RecordingStream stream(file);
    RawInstance instance(entries());
    RawRecord record;

    EXPECT_EQ(instance.Open(stream, 1815, record), LZHF_OPEN_BAD_FILETYPE);
    for (unsigned char b : record.bytes) EXPECT_EQ(b, 0xCC);
    EXPECT_EQ(stream.reads() + stream.seeks() + stream.tells(), 0u);
}

TEST_F(Frame, FailingTellLeavesAnUnknownResumeOffset) {
    lzhhost::FileStream file(Corpus("lh5-level1.lzh"));
    testing_support::FaultStream failing(file);
    failing.SetTellFails(true);
    // The recorder wraps the failing stream, so tells that fail are counted too. The open succeeds
    // all the same, and the offset kept is -1 seen as unsigned.
    testing_support::RecordingStream stream(failing);
    testing_support::CallRecorder calls;
    lzhhost::Archive archive(*library, stream, calls);
    EXPECT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
    EXPECT_EQ(ResumeOffset(archive.GetData()), 0xFFFFFFFFu);
    EXPECT_EQ(stream.tells(), 2u);
}

TEST_F(Frame, SelfExtractingFilesOpenAtTheirArchive) {
    std::map<std::string, uint32_t> offsets = ArchiveOffsets();
    for (const char* name : {"selfext-lh5.exe", "selfext-lh5-stub80.exe", "selfext-false-signature.exe"}) {
        SCOPED_TRACE(name);
        // Has to come before the lookup below: operator[] would add a missing name with offset 0,
        // and the test would go on with a wrong start.
        ASSERT_EQ(offsets.count(name), 1u);
        const uint32_t start = offsets[name];
        lzhhost::FileStream file(Corpus(name));
        testing_support::RecordingStream stream(file);
        testing_support::CallRecorder calls;
        lzhhost::Archive archive(*library, stream, calls, {LZHF_FILETYPE_SELF_EXTRACTING, 0, ""});
        ASSERT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
        EXPECT_EQ(archive.openRecord().recordValue, 5);
        EXPECT_EQ(archive.fileTypeName(), "Self-Extracting LZH");
        EXPECT_EQ(ResumeOffset(archive.GetData()), start);
        EXPECT_EQ(stream.position(), start);
        // One read of the first 4096 bytes; these programs are shorter, so
        // the scan asks once more for the rest and ends at the empty read.
        ASSERT_EQ(stream.reads(), 2u);
        EXPECT_EQ(stream.readCalls()[0].position, 0);
        EXPECT_EQ(stream.readCalls()[0].requested, 4096u);
        EXPECT_LT(stream.readCalls()[0].delivered, 4096u);
        EXPECT_EQ(stream.readCalls()[1].position, stream.readCalls()[0].delivered);
        EXPECT_EQ(stream.readCalls()[1].delivered, 0u);
        // The single seek goes from the beginning of the file (origin 0) straight to the archive,
        // which leaves the stream where the resume point says it is.
        ASSERT_EQ(stream.seeks(), 1u);
        EXPECT_EQ(stream.seekCalls()[0].origin, 0);
        EXPECT_EQ(stream.seekCalls()[0].offset, static_cast<int32_t>(start));
    }
}

// The scan tests a position only when 21 bytes were read from it on: a
// stream that ends sooner holds no archive there.
TEST_F(Frame, SelfExtractingScanNeedsTheWholeProbe) {
    struct Case {
        const char* archive;
        uint32_t bytesRead;
        int16_t answer;
    };
    // Each pair straddles start + 21. The plain archive starts at 0, so 20 readable bytes are too
    // few and 21 are enough; the program's archive starts at 80, so the step lies between 100 and
    // 101.
    const std::vector<Case> cases = {
        {"lh5-level1.lzh", 19, LZHF_OPEN_NO_ARCHIVE},  {"lh5-level1.lzh", 20, LZHF_OPEN_NO_ARCHIVE},
        {"lh5-level1.lzh", 21, LZHF_OPEN_OK},          {"selfext-lh5-stub80.exe", 100, LZHF_OPEN_NO_ARCHIVE},
        {"selfext-lh5-stub80.exe", 101, LZHF_OPEN_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " read " + std::to_string(c.bytesRead));
        lzhhost::MemoryStream bytes(lzhhost::ReadFile(Corpus(c.archive)));
        testing_support::FaultStream stream(bytes);
        // The bytes past this point are in memory but the filter cannot read them, which gives
        // every length from the same file.
        stream.SetReadableEnd(c.bytesRead);
        testing_support::CallRecorder calls;
        lzhhost::Archive archive(*library, stream, calls, {LZHF_FILETYPE_SELF_EXTRACTING, 0, ""});
        EXPECT_EQ(archive.openAnswer(), c.answer);
        if (c.answer != LZHF_OPEN_OK) {
            EXPECT_EQ(archive.openRecord().recordValue, 0);
        }
    }
}

TEST_F(Frame, ProgramWithoutArchiveIsRefused) {
    // As long as the scan's first read, and without a single '-', so no position can hold a method
    // signature.
    std::vector<uint8_t> program(4096, 'x');
    lzhhost::MemoryStream stream(program);
    testing_support::CallRecorder calls;
    lzhhost::Archive archive(*library, stream, calls, {LZHF_FILETYPE_SELF_EXTRACTING, 0, ""});
    EXPECT_EQ(archive.openAnswer(), LZHF_OPEN_NO_ARCHIVE);
    EXPECT_EQ(archive.fileTypeName(), "");
}

}  // namespace
