// The encoder alone, in process: MB/s of input packed at the fast, default
// and best levels, for each method, on 4 MiB of mixed content and of text.
// The packed size is reported beside the speed (bytes_out), so a change
// shows what it costs in size as well as what it gains in time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "encode/encoder.h"
#include "sample_content.h"

namespace {

bool Discard(void*, const uint8_t*, size_t) { return true; }

void BM_Encode(benchmark::State& state, lzhf::EncodeMethod method, bool text) {
    static const testing_support::Content mixed = testing_support::MixedBytes(4 << 20, 1);
    static const testing_support::Content prose = testing_support::TextBytes(4 << 20, 2);
    const testing_support::Content& input = text ? prose : mixed;
    auto encoder = lzhf::Encoder::Create(method, static_cast<int>(state.range(0)), Discard, nullptr);
    uint64_t packed = 0;
    for (auto _ : state) {
        encoder->Reset();
        encoder->Write(input.data(), input.size());
        encoder->Finish();
        packed = encoder->bytesOut();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
    state.counters["bytes_out"] = static_cast<double>(packed);
}

#define LZHF_ENCODE_BENCH(name, method, text) \
    BENCHMARK_CAPTURE(BM_Encode, name, method, text)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond)
LZHF_ENCODE_BENCH(lh5_mixed_4mb, lzhf::EncodeMethod::kLh5, false);
LZHF_ENCODE_BENCH(lh6_mixed_4mb, lzhf::EncodeMethod::kLh6, false);
LZHF_ENCODE_BENCH(lh7_mixed_4mb, lzhf::EncodeMethod::kLh7, false);
LZHF_ENCODE_BENCH(lh5_text_4mb, lzhf::EncodeMethod::kLh5, true);
LZHF_ENCODE_BENCH(lh7_text_4mb, lzhf::EncodeMethod::kLh7, true);

}  // namespace
