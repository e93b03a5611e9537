// Block Huffman (-lh5-, -lh6-, -lh7-) through the loaded library, the way a
// crawler meets archives: each iteration opens the archive on a fresh
// instance, lists it and extracts one member.  Besides real members, a
// member made of one-symbol blocks shows the cost of a block header (three
// table builds) against the symbols it serves.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../extract/crc16.h"
#include "lzhhost.h"

namespace {

const lzhhost::Library& SharedLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

void OpenListExtract(benchmark::State& state, const std::vector<uint8_t>& bytes, uint32_t member) {
    uint64_t delivered = 0;
    for (auto _ : state) {
        lzhhost::MemoryStream stream(bytes);
        lzhhost::OutputRoutines routines;
        lzhhost::Archive archive(SharedLibrary(), stream, routines);
        archive.List();
        lzhhost::NullSink sink;
        if (archive.Extract(member, sink).resultWord != 0) {
            state.SkipWithError("member not delivered");
            return;
        }
        delivered += sink.bytesAccepted();
    }
    state.SetBytesProcessed(static_cast<int64_t>(delivered));
}

void BM_BlockHuffmanMember(benchmark::State& state, const char* archive, uint32_t member) {
    OpenListExtract(state, lzhhost::ReadFile(std::string(LZHF_TEST_DATA) + "/corpus/" + archive), member);
}
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh5_mixed_1mb, "lh5-level1-mixed-1mb.lzh", 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh5_text_6k, "lh5-level2.lzh", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh6_32k, "lh6-level2-window-32k.lzh", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh7_64k, "lh7-level2-window-64k.lzh", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockHuffmanMember, lh7_text_6k, "lh7-level2.lzh", 0)->Unit(benchmark::kMicrosecond);

struct Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Put(uint32_t value, int count) {
        while (count-- > 0) {
            if (used == 8) bytes.push_back(0), used = 0;
            bytes.back() = static_cast<uint8_t>(bytes.back() | ((value >> count) & 1) << (7 - used++));
        }
    }
};

// A level-0 "-lh5-" archive of `blocks` blocks that serve one literal each
// ('a' or 'b'), every block with full tables: a 19-symbol length code of
// lengths 4 and 5, two symbol codes of length 1, two position classes.
std::vector<uint8_t> OneSymbolBlocksArchive(uint32_t blocks) {
    Bits packed;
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
    const uint16_t crc = lzhf::UpdateCrc16(0, content.data(), static_cast<uint32_t>(content.size()));
    std::vector<uint8_t> body = {'-', 'l', 'h', '5', '-'};
    for (uint32_t size : {static_cast<uint32_t>(packed.bytes.size()), blocks, 0x2B290DD4u})
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(size >> (8 * i)));
    body.insert(body.end(), {0x20, 0, 5, 'b', '.', 't', 'x', 't', uint8_t(crc), uint8_t(crc >> 8)});
    std::vector<uint8_t> archive = {static_cast<uint8_t>(body.size()), 0};
    for (uint8_t byte : body) archive[1] = static_cast<uint8_t>(archive[1] + byte);
    archive.insert(archive.end(), body.begin(), body.end());
    archive.insert(archive.end(), packed.bytes.begin(), packed.bytes.end());
    archive.push_back(0);
    return archive;
}

void BM_OneSymbolBlocks(benchmark::State& state) {
    OpenListExtract(state, OneSymbolBlocksArchive(static_cast<uint32_t>(state.range(0))), 0);
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneSymbolBlocks)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
