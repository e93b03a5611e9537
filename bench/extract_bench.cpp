// Extraction throughput through the loaded library: a stored member made
// in memory, and compressed members of the corpus.  Each iteration is one
// VwDoSpecial into a sink that discards the bytes.
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using bench::ExtractRepeatedly;

// One "-lh0-" member of `size` bytes.
std::vector<uint8_t> StoredArchive(uint32_t size) {
    std::vector<uint8_t> data(size);
    for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t((i * 2654435761u) >> 24);
    return bench::OneMemberArchive("-lh0-", data, data);
}

void BM_ExtractStored(benchmark::State& state) { ExtractRepeatedly(state, StoredArchive(uint32_t(state.range(0))), 0); }
BENCHMARK(BM_ExtractStored)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_ExtractCorpusMember(benchmark::State& state, const char* archive, uint32_t member) {
    ExtractRepeatedly(state, bench::TestData(std::string("corpus/") + archive), member);
}
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh5_mixed_1mb, "lh5-level1-mixed-1mb.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh6_mixed_1mb, "../bench/lh6-mixed-1mb.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh7_mixed_1mb, "../bench/lh7-mixed-1mb.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh4_text, "realworld/lha_amiga_122/lh4.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lh5_64k, "lh5-level2-sizes-64k.lzh", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lzs_text, "lzs-level1.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lz5_text, "lz5-level1.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lzs_gpl, "realworld/generated/lzs/lzs.lzs", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractCorpusMember, lz5_gpl, "realworld/lharc_atari_313a/lz5.lzh", 0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
