// What the benchmarks share: the library loaded once, archive bytes from the
// test data or made in memory, and the two ways of timing an extraction.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive.h"
#include "archive_bytes.h"
#include "library.h"
#include "routines.h"
#include "sinks.h"
#include "streams.h"

namespace bench {

inline const lzhhost::Library& SharedLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

// A file of tests/data, by its path below that folder.
inline std::vector<uint8_t> TestData(const std::string& path) {
    return lzhhost::ReadFile(std::string(LZHF_TEST_DATA) + "/" + path);
}

// An archive of one level-0 member (header with CRC and OS byte) and the
// end mark.
inline std::vector<uint8_t> OneMemberArchive(const char* method, const std::vector<uint8_t>& packed,
                                             const std::vector<uint8_t>& content) {
    std::vector<uint8_t> archive = testing_support::Level0Member(method, packed, static_cast<uint32_t>(content.size()),
                                                                 testing_support::Crc16(content), "b.bin");
    archive.push_back(0);
    return archive;
}

// Extracts one member into nowhere and counts its bytes; a member not
// delivered ends the benchmark with an error.
inline bool ExtractCounted(benchmark::State& state, lzhhost::Archive& archive, uint32_t member, uint64_t* delivered) {
    lzhhost::NullSink sink;
    if (archive.Extract(member, sink).resultWord != 0) {
        state.SkipWithError("member not delivered");
        return false;
    }
    *delivered += sink.bytesAccepted();
    return true;
}

// Opens and lists once, then times extraction of one member alone.
inline void ExtractRepeatedly(benchmark::State& state, std::vector<uint8_t> bytes, uint32_t member) {
    lzhhost::MemoryStream stream(std::move(bytes));
    lzhhost::OutputRoutines routines;
    lzhhost::Archive archive(SharedLibrary(), stream, routines);
    archive.List();
    uint64_t delivered = 0;
    for (auto _ : state)
        if (!ExtractCounted(state, archive, member, &delivered)) return;
    state.SetBytesProcessed(static_cast<int64_t>(delivered));
}

// Times what a crawler pays per archive: a fresh instance, the listing and
// the extraction of one member.
inline void OpenListExtract(benchmark::State& state, const std::vector<uint8_t>& bytes, uint32_t member) {
    uint64_t delivered = 0;
    for (auto _ : state) {
        lzhhost::MemoryStream stream(bytes);
        lzhhost::OutputRoutines routines;
        lzhhost::Archive archive(SharedLibrary(), stream, routines);
        archive.List();
        if (!ExtractCounted(state, archive, member, &delivered)) return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(delivered));
}

}  // namespace bench
