// Extraction throughput of the adaptive (-lh1-, -lh2-) and static-tree
// (-lh3-) members, through the loaded library into a discarding sink.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lzhhost.h"

namespace {

void BM_ExtractAdaptiveMember(benchmark::State& state, const char* archive, uint32_t member) {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    lzhhost::MemoryStream stream(lzhhost::ReadFile(std::string(LZHF_TEST_DATA) + "/" + archive));
    lzhhost::OutputRoutines routines;
    lzhhost::Archive opened(library, stream, routines);
    opened.List();
    uint64_t delivered = 0;
    for (auto _ : state) {
        lzhhost::NullSink sink;
        if (opened.Extract(member, sink).resultWord != 0) {
            state.SkipWithError("member not delivered");
            return;
        }
        delivered += sink.bytesAccepted();
    }
    state.SetBytesProcessed(int64_t(delivered));
}
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh1_100k, "adaptive/lh1-rebuilds.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh1_lharc_text, "corpus/realworld/lharc113/lh1.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh2_unlha32_text, "corpus/realworld/unlha32/lh2.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractAdaptiveMember, lh3_100k, "adaptive/lh3-blocks.lzh", 0)->Unit(benchmark::kMillisecond);

}  // namespace
