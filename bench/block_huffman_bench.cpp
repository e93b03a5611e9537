// Block Huffman (-lh5-, -lh6-, -lh7-) through the loaded library, the way a
// crawler meets archives: each iteration opens the archive on a fresh
// instance, lists it and extracts one member.  Besides real members, a
// member made of one-symbol blocks shows the cost of a block header (three
// table builds) against the symbols it serves.
#include <string>
#include <vector>

#include "bench_support.h"
#include "bit_writer.h"

namespace {

using bench::OpenListExtract;

void BM_BlockHuffmanMember(benchmark::State& state, const char* archive, uint32_t member) {
    OpenListExtract(state, bench::TestData(std::string("corpus/") + archive), member);
}
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh5_mixed_1mb, "lh5-level1-mixed-1mb.lzh", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh5_text_6k, "lh5-level2.lzh", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh6_32k, "lh6-level2-window-32k.lzh", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh7_64k, "lh7-level2-window-64k.lzh", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh7_text_6k, "lh7-level2.lzh", 0)->Unit(benchmark::kMicrosecond);

// A level-0 "-lh5-" archive of `blocks` blocks that serve one literal each
// ('a' or 'b'), every block with full tables: a 19-symbol length code of
// lengths 4 and 5, two symbol codes of length 1, two position classes.
std::vector<uint8_t> OneSymbolBlocksArchive(uint32_t blocks) {
    fixture::BitWriter packed;
    std::vector<uint8_t> content;
    for (uint32_t b = 0; b < blocks; ++b) {
        packed.Put(1, 16);
        packed.Put(19, 5);
        for (int i = 0; i < 19; ++i) {
            packed.Put(i < 13 ? 4 : 5, 3);
            if (i == 2) packed.Put(0, 2);
        }
        packed.Put(510, 9);
        packed.Put(0b0010, 4), packed.Put('a' - 20, 9);        // zeros before 'a'
        packed.Put(0b0011, 4), packed.Put(0b0011, 4);          // 'a', 'b': length 1
        packed.Put(0b0010, 4), packed.Put(510 - 'c' - 20, 9);  // zeros to the end
        packed.Put(14, 4);
        for (int i = 0; i < 14; ++i) packed.Put(i < 2 ? 1 : 0, 3);
        const uint8_t literal = (b * 7) % 3 == 0 ? 'b' : 'a';
        packed.Put(literal == 'b', 1);
        content.push_back(literal);
    }
    return bench::OneMemberArchive("-lh5-", packed.Bytes(), content);
}

void BM_OneSymbolBlocks(benchmark::State& state) {
    OpenListExtract(state, OneSymbolBlocksArchive(static_cast<uint32_t>(state.range(0))), 0);
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneSymbolBlocks)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
