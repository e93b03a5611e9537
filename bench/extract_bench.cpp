// Extraction throughput through the loaded library: a stored member made
// in memory, and compressed members of the corpus.  Each iteration is one
// VwDoSpecial into a sink that discards the bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../extract/crc16.h"
#include "lzhhost.h"

namespace {

const lzhhost::Library& TheLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One level-0 "-lh0-" member of `size` bytes, with its CRC, and the end mark.
std::vector<uint8_t> StoredArchive(uint32_t size) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t((i * 2654435761u) >> 24);
    uint16_t crc = lzhf::UpdateCrc16(0, data.data(), size);
    std::vector<uint8_t> body = {'-', 'l', 'h', '0', '-'};
    Put32(body, size);
    Put32(body, size);
    Put32(body, 0x2B290DD4);
    body.insert(body.end(), {0x20, 0, 5, 'b', '.', 'b', 'i', 'n', uint8_t(crc), uint8_t(crc >> 8), 'M'});
    std::vector<uint8_t> archive = {uint8_t(body.size()), 0};
    for (uint8_t b : body) archive[1] = uint8_t(archive[1] + b);
    archive.insert(archive.end(), body.begin(), body.end());
    archive.insert(archive.end(), data.begin(), data.end());
    archive.push_back(0);
    return archive;
}

void ExtractRepeatedly(benchmark::State& state, std::vector<uint8_t> bytes, uint32_t member) {
    lzhhost::MemoryStream stream(std::move(bytes));
    lzhhost::OutputRoutines routines;
    lzhhost::Archive archive(TheLibrary(), stream, routines);
    archive.List();
    uint64_t delivered = 0;
    for (auto _ : state) {
        lzhhost::NullSink sink;
        lzhhost::ExtractResult result = archive.Extract(member, sink);
        if (result.resultWord != 0) {
            state.SkipWithError("member not delivered");
            return;
        }
        delivered += sink.bytesAccepted();
    }
    state.SetBytesProcessed(int64_t(delivered));
}

void BM_ExtractStored(benchmark::State& state) {
    ExtractRepeatedly(state, StoredArchive(uint32_t(state.range(0))), 0);
}
BENCHMARK(BM_ExtractStored)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_ExtractCorpusMember(benchmark::State& state, const char* archive, uint32_t member) {
    ExtractRepeatedly(state, lzhhost::ReadFile(std::string(LZHF_TEST_DATA) + "/corpus/" + archive), member);
}
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh5_mixed_1mb, "lh5-level1-mixed-1mb.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh5_64k, "lh5-level2-sizes-64k.lzh", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lzs_text, "lzs-level1.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lz5_text, "lz5-level1.lzh", 0)->Unit(benchmark::kMillisecond);

}  // namespace
