// Extraction throughput of the adaptive (-lh1-, -lh2-), static-tree (-lh3-)
// and PMarc (-pm1-, -pm2-) members, through the loaded library into a
// discarding sink.
#include "bench_support.h"

namespace {

void BM_ExtractAdaptiveMember(benchmark::State& state, const char* archive, uint32_t member) {
    bench::ExtractRepeatedly(state, bench::TestData(archive), member);
}
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh1_100k, "adaptive/lh1-rebuilds.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh1_mixed_1mb, "bench/lh1-mixed-1mb.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh1_lharc_text, "corpus/realworld/lharc113/lh1.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh2_100k, "adaptive/lh2-rebuilds.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh2_mixed_1mb, "bench/lh2-mixed-1mb.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh2_unlha32_text, "corpus/realworld/unlha32/lh2.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh3_100k, "adaptive/lh3-blocks.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, pm1_mixed_1mb, "bench/pm1-mixed-1mb.pma", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, pm2_mixed_1mb, "bench/pm2-mixed-1mb.pma", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, pm1_text, "corpus/realworld/pmarc124/pm1.pma", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, pm2_text, "corpus/realworld/pmarc2/pm2.pma", 0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
