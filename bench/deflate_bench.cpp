// libdeflate's own in-process speed on the payloads of the block-Huffman
// benchmarks, the mark they are measured against: each member's contents,
// gzipped by libdeflate at level 6, decompressed with the CRC-32 checked,
// as BM_ExtractCorpusMember extracts the member with its CRC-16 checked.
#include <libdeflate.h>

#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// The contents of one member of a corpus archive, through the library.
std::vector<uint8_t> MemberContents(const char* archive, uint32_t member) {
    lzhhost::MemoryStream stream(bench::TestData(std::string("corpus/") + archive));
    lzhhost::OutputRoutines routines;
    lzhhost::Archive opened(bench::SharedLibrary(), stream, routines);
    opened.List();
    lzhhost::MemorySink sink;
    opened.Extract(member, sink);
    return sink.bytes();
}

std::vector<uint8_t> Gzipped(const std::vector<uint8_t>& contents) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> packed(libdeflate_gzip_compress_bound(compressor, contents.size()));
    packed.resize(libdeflate_gzip_compress(compressor, contents.data(), contents.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(compressor);
    return packed;
}

void BM_LibdeflateGunzip(benchmark::State& state, const char* archive, uint32_t member) {
    const std::vector<uint8_t> contents = MemberContents(archive, member);
    const std::vector<uint8_t> packed = Gzipped(contents);
    std::vector<uint8_t> out(contents.size());
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        size_t made = 0;
        if (libdeflate_gzip_decompress(decompressor, packed.data(), packed.size(), out.data(), out.size(), &made) !=
                LIBDEFLATE_SUCCESS ||
            made != contents.size()) {
            state.SkipWithError("libdeflate did not give the contents back");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(decompressor);
    if (out != contents) state.SkipWithError("libdeflate gave other bytes");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(contents.size()));
}
BENCHMARK_CAPTURE(BM_LibdeflateGunzip, mixed_1mb, "lh5-level1-mixed-1mb.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibdeflateGunzip, lh4_text, "realworld/lha_amiga_122/lh4.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibdeflateGunzip, lh5_64k, "lh5-level2-sizes-64k.lzh", 1)->Unit(benchmark::kMillisecond);

}  // namespace
