// Blocks whose tables have no code for what is looked up: nothing may be
// decoded from an earlier block's table, from memory never written, or from
// a branch of an incomplete code.  Such members deliver nothing.
#include <gtest/gtest.h>

#include "bit_writer.h"
#include "extract_fixture.h"

namespace {

using extract_fixture::Extraction;
using extract_fixture::Level0Member;
using testing_support::Bytes;

// The tables as an earlier member or the heap may have left them: every
// entry the literal 'A' of length 0.
void FillTablesWithStaleLiterals(lzhf::FilterInstance* in) {
    for (uint32_t i = 0; i < lzhf::kSymbolTableEntries; ++i) in->workBuffers.symbolTable[i] = 'A';
    for (uint32_t i = 0; i < lzhf::kPositionTableEntries; ++i) in->workBuffers.positionTable[i] = 0;
    for (uint32_t i = 0; i < lzhf::kSymbolLengths; ++i) in->workBuffers.symbolLengths[i] = 0;
}

Bytes Lh5BlockWithoutSymbolCodes() {
    fixture::BitWriter w;
    w.Put(5, 16);            // 5 symbols
    w.Put(1, 5).Put("001");  // length code: one entry, symbol 0 of length 1
    w.Put(1, 9).Put("0");    // symbol lengths: one entry, a single zero length
    w.Put(0, 4).Put(0, 4);   // positions: the lone class 0
    return w.Put(0, 32).Bytes();
}

Bytes Lh3BlockWithoutSymbolCodes() {
    fixture::BitWriter w;
    w.Put(5, 16);
    for (int i = 0; i < 286; ++i) w.Put("0");
    w.Put("0");  // fixed position lengths
    return w.Put(0, 32).Bytes();
}

TEST(StaleTables, ABlockWithoutCodesDecodesNothing) {
    const struct {
        const char* method;
        Bytes packed;
    } cases[] = {{"-lh5-", Lh5BlockWithoutSymbolCodes()}, {"-lh3-", Lh3BlockWithoutSymbolCodes()}};
    for (const auto& c : cases) {
        // No CRC in the header: only the decoder can tell the bytes are wrong.
        Extraction x(Level0Member(c.method, c.packed, 5, std::nullopt));
        FillTablesWithStaleLiterals(x.instance.in);
        x.Extract(0);
        EXPECT_EQ(x.resultWord, 1) << c.method;
        EXPECT_TRUE(x.sink.bytes.empty()) << c.method;
    }
}

// Only code 5 has a position code, 9 bits long; a distance whose ninth bit
// leaves its path ends the walk where no code is.
TEST(StaleTables, ADistanceOffEveryCodePathIsDamage) {
    fixture::BitWriter w;
    w.Put(2, 16);
    for (int i = 0; i < 286; ++i) w.Put(i == 'A' || i == 256 ? "1 0000" : "0");
    w.Put("1");
    for (int i = 0; i < 128; ++i) w.Put(i == 5 ? 9 : 0, 4);
    w.Put("0");                 // literal 'A'
    w.Put("1");                 // a match of 3
    w.Put("00000000 1 00000");  // code 5 is 00000000 0: the ninth bit leaves it
    Extraction x(Level0Member("-lh3-", w.Put(0, 32).Bytes(), 4, std::nullopt));
    x.Extract(0);
    EXPECT_EQ(x.resultWord, 1);
    EXPECT_TRUE(x.sink.bytes.empty());
}

}  // namespace
