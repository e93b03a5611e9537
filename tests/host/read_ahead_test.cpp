// The read-ahead under hosts that deliver a few bytes per read: the bit
// reader's refills then meet the end of its buffer at every bit alignment,
// including right before the block decoder's fast run.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive.h"
#include "bit_writer.h"
#include "damaged_archives.h"
#include "host_decorators.h"
#include "library.h"
#include "row_builder.h"
#include "sinks.h"
#include "streams.h"

namespace {

// A position-code length: 0 to 6 in 3 bits, 7 and up as 111, a 1 bit per
// unit above 7, and a closing 0.
void PutPositionLength(fixture::BitWriter& bits, uint32_t length) {
    if (length < 7) {
        bits.Put(length, 3);
        return;
    }
    bits.Put(7, 3);
    for (uint32_t i = 7; i < length; ++i) bits.Put(1, 1);
    bits.Put(0, 1);
}

// -lh5- blocks whose symbol code holds one literal of no bits, so that only
// the block headers take bits.  Their position codes (never used) have 2 to
// 13 lengths, up to 12 bits long, so header ends fall on every alignment
// against the reads and after every length of the last field.
struct SingleLiteralBlocks {
    std::vector<uint8_t> packed;
    std::vector<uint8_t> unpacked;
};

SingleLiteralBlocks MakeSingleLiteralBlocks(uint32_t blocks, uint32_t itemsPerBlock) {
    fixture::BitWriter bits;
    SingleLiteralBlocks member;
    for (uint32_t b = 0; b < blocks; ++b) {
        const auto literal = static_cast<uint8_t>('a' + b % 26);
        bits.Put(itemsPerBlock, 16);
        bits.Put(0, 5).Put(0, 5);               // pre-code: none, one code
        bits.Put(0, 9).Put(literal, 9);         // symbols: one, the literal
        const uint32_t positions = 2 + b % 12;  // lengths 1, 2, ..., n - 1, n - 1
        bits.Put(positions, 4);
        for (uint32_t p = 1; p <= positions; ++p) PutPositionLength(bits, p < positions ? p : p - 1);
        member.unpacked.insert(member.unpacked.end(), itemsPerBlock, literal);
    }
    member.packed = bits.Bytes();
    return member;
}

TEST(ReadAhead, FewBytesPerReadDecodeBlocksAtEveryAlignment) {
    const SingleLiteralBlocks member = MakeSingleLiteralBlocks(200, 40);
    const damaged::Member m("-lh5-", member.packed, static_cast<uint32_t>(member.unpacked.size()),
                            damaged::Crc16(member.unpacked));
    const lzhhost::Library library{LZHF_LIBRARY_PATH};
    for (uint32_t perRead = 1; perRead <= 40; ++perRead) {
        SCOPED_TRACE("at most " + std::to_string(perRead) + " bytes per read");
        lzhhost::MemoryStream memory(damaged::Archive({damaged::Level1(m)}));
        testing_support::FaultStream stream(memory);
        stream.SetMaxBytesPerRead(perRead);
        lzhhost::RowBuilder routines;
        lzhhost::Archive archive(library, stream, routines);
        ASSERT_EQ(archive.openAnswer(), LZHF_OPEN_OK);
        archive.List();
        lzhhost::MemorySink sink;
        EXPECT_EQ(archive.Extract(0, sink).resultWord, 0);
        EXPECT_EQ(sink.bytes(), member.unpacked);
    }
}

}  // namespace
