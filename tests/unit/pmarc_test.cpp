// -pm1- and -pm2-, run through the window loop over packed bytes: the real
// members of the PMarc archives checked by CRC-16, hand-made items for the
// corners of the codes, and damaged data, which must be refused in work
// bounded by its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../extract/driver.h"
#include "../../extract/pmarc_mtf.h"
#include "../../extract/window.h"
#include "bit_writer.h"
#include "decoder_fixture.h"
#include "extract_fixture.h"
#include "manifest.h"

namespace {

using extract_fixture::Bytes;
using extract_fixture::Crc16;
using fixture::BitWriter;

struct Decoded {
    Bytes bytes;
    uint16_t errorFlag;
};

// Decodes `packed` as a member of `row` stating `size` bytes; the sink
// keeps what the loop delivered.
Decoded Decode(uint16_t row, const Bytes& packed, uint32_t size) {
    fixture::DecoderInstance d(packed);
    extract_fixture::MemorySink sink;
    d.in->header.methodIndex = row;
    d.in->header.unpackedSize = size;
    d.in->extractSink = &sink.ops;
    lzhf::WindowDecoder(d.in);
    return {sink.bytes, d.in->errorFlag};
}

struct PmarcMember {
    const char* archive;
    uint16_t row;
    uint32_t unpackedSize;
    uint16_t crc;
};

const PmarcMember kMembers[] = {
    {"pmarc2/comment.pma", lzhf::kRowPm2, 128, 0x9784},
    {"pmarc2/pm2.pma", lzhf::kRowPm2, 18176, 0x83CD},
    {"pmarc124/pm1.pma", lzhf::kRowPm1, 25284, 0xE582},
};

// The data of an archive's first member: after its level-0 header, for its
// stated packed size.
Bytes MemberData(const PmarcMember& m) {
    std::ifstream file(std::string(LZHF_TEST_DATA) + "/corpus/realworld/" + m.archive, std::ios::binary);
    Bytes archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GT(archive.size(), 22u) << m.archive;
    const uint32_t start = 2u + archive[0];
    const uint32_t packed = uint32_t(archive[7]) | uint32_t(archive[8]) << 8 | uint32_t(archive[9]) << 16 |
                            uint32_t(archive[10]) << 24;
    EXPECT_LE(start + packed, archive.size()) << m.archive;
    return Bytes(archive.begin() + start, archive.begin() + start + packed);
}

TEST(PmarcCorpus, EveryMemberDecodesToItsCrc) {
    for (const PmarcMember& m : kMembers) {
        const Decoded out = Decode(m.row, MemberData(m), m.unpackedSize);
        EXPECT_EQ(out.errorFlag, 0) << m.archive;
        EXPECT_EQ(out.bytes.size(), m.unpackedSize) << m.archive;
        EXPECT_EQ(Crc16(out.bytes), m.crc) << m.archive;
    }
}

TEST(PmarcCorpus, TheCommentedMemberIsHelloWorldAndZeros) {
    // 13 literals, then one 115-byte copy of the NUL before it; a size of
    // 100 cuts that copy short.
    Bytes expected = testing_support::Text("hello world\n");
    expected.resize(128, 0x00);
    EXPECT_EQ(Decode(lzhf::kRowPm2, MemberData(kMembers[0]), 128).bytes, expected);
    expected.resize(100);
    const Decoded cut = Decode(lzhf::kRowPm2, MemberData(kMembers[0]), 100);
    EXPECT_EQ(cut.errorFlag, 0);
    EXPECT_EQ(cut.bytes, expected);
}

TEST(PmarcCorpus, Pm1TextStartsAsItsFirstLiteralRunSays) {
    const Decoded out = Decode(lzhf::kRowPm1, MemberData(kMembers[2]), 25284);
    const std::string text(out.bytes.begin(), out.bytes.end());
    EXPECT_TRUE(text.starts_with("\t\t  GNU LIBRARY GENERAL PUBLIC LICENSE\n")) << text.substr(0, 40);
    EXPECT_EQ(out.bytes.back(), 0x1A);
}

// The generated archives: every literal-class code of -pm1- and -pm2- code
// sets changing on their schedule, checked against a peer's bytes.
TEST(PmarcGenerated, EveryMemberDecodesToItsCrc) {
    const std::string folder = std::string(LZHF_TEST_DATA) + "/pmarc";
    int members = 0;
    for (const manifest::Archive& archive : manifest::Read(folder)) {
        std::ifstream file(folder + "/" + archive.name, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t at = 0;
        for (const manifest::Member& m : archive.members) {
            SCOPED_TRACE(archive.name + " " + m["stored_name"]);
            const size_t data = at + 2 + bytes.at(at);
            const size_t packed = std::stoul(m["packed_size"]);
            ASSERT_LE(data + packed, bytes.size());
            const uint16_t row = m["method"] == "-pm1-" ? lzhf::kRowPm1 : lzhf::kRowPm2;
            const uint32_t size = uint32_t(std::stoul(m["unpacked_size"]));
            const Decoded out =
                Decode(row, Bytes(bytes.begin() + long(data), bytes.begin() + long(data + packed)), size);
            EXPECT_EQ(out.errorFlag, 0);
            EXPECT_EQ(out.bytes.size(), size);
            EXPECT_EQ(Crc16(out.bytes), std::stoul(m["crc16"], nullptr, 16));
            at = data + packed;
            ++members;
        }
    }
    EXPECT_EQ(members, 38);
}

// Data that ends early is damaged, whatever the method: the loop stops
// when the bits run out instead of decoding on from zero bits.
TEST(PmarcCorpus, CutDataIsRefused) {
    for (const PmarcMember& m : kMembers) {
        Bytes packed = MemberData(m);
        for (size_t keep : {size_t{0}, size_t{1}, packed.size() / 2, packed.size() - 1}) {
            const Decoded out = Decode(m.row, Bytes(packed.begin(), packed.begin() + long(keep)), m.unpackedSize);
            EXPECT_EQ(out.errorFlag, 1) << m.archive << " cut to " << keep;
            EXPECT_LT(out.bytes.size(), m.unpackedSize) << m.archive << " cut to " << keep;
        }
    }
}

// Single-bit flips all through the real members: decoding ends, at its
// size or at refused damage, inside every array; many flips are refused.
TEST(PmarcCorpus, FlippedBitsEndCleanly) {
    for (const PmarcMember& m : kMembers) {
        const Bytes packed = MemberData(m);
        const uint32_t bits = static_cast<uint32_t>(packed.size()) * 8;
        const uint32_t stride = bits > 4000 ? 97 : 1;
        int refused = 0, flips = 0;
        for (uint32_t bit = 0; bit < bits; bit += stride) {
            Bytes damaged = packed;
            damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
            const Decoded out = Decode(m.row, damaged, m.unpackedSize);
            ++flips;
            if (out.errorFlag != 0)
                ++refused;
            else
                EXPECT_EQ(out.bytes.size(), m.unpackedSize);
        }
        EXPECT_GT(refused, flips / 4) << m.archive;
    }
}

TEST(MoveToFront, InitialOrderAndMoves) {
    const lzhf::MoveToFrontList& initial = lzhf::kInitialMoveToFront;
    const std::pair<int, uint8_t> places[] = {{0, 0x20},   {95, 0x7F},  {96, 0x00},  {127, 0x1F}, {128, 0xA0},
                                              {191, 0xDF}, {192, 0x80}, {223, 0x9F}, {224, 0xE0}, {255, 0xFF}};
    for (auto [place, value] : places) EXPECT_EQ(initial.value[place], value) << place;
    bool seen[256] = {};
    for (uint8_t v : initial.value) seen[v] = true;
    for (int v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << v;

    lzhf::MoveToFrontList list = initial;
    EXPECT_EQ(lzhf::TakeFromPlace(&list, 105), 0x09);
    EXPECT_EQ(list.value[0], 0x09);
    EXPECT_EQ(list.value[1], 0x20);
    EXPECT_EQ(list.value[105], 0x08);
    lzhf::MoveToFront(&list, 0x09);  // already at the front: nothing moves
    EXPECT_EQ(list.value[1], 0x20);
    lzhf::MoveToFront(&list, 0xFF);
    EXPECT_EQ(list.value[0], 0xFF);
    EXPECT_EQ(list.value[1], 0x09);
    EXPECT_EQ(list.value[255], 0xFE);
}

// The list's vector paths (places before 16) and its far ones agree with
// moving one byte at a time, for places near the front and far from it,
// one byte at a time and in strings of bytes as copies move them.
TEST(MoveToFront, EveryPlaceMovesAsOneByteAtATime) {
    lzhf::MoveToFrontList list = lzhf::kInitialMoveToFront;
    std::vector<uint8_t> reference(std::begin(list.value), std::end(list.value));
    const auto moveInReference = [&](uint32_t place) {
        const uint8_t byte = reference[place];
        reference.erase(reference.begin() + place);
        reference.insert(reference.begin(), byte);
        return byte;
    };
    std::mt19937 random(11);
    const auto somePlace = [&] { return static_cast<uint32_t>(random() % 4 == 0 ? random() % 256 : random() % 20); };
    for (int step = 0; step < 20000; ++step) {
        if (step % 3 == 2) {
            std::vector<uint8_t> copied(1 + random() % 40);
            for (uint8_t& byte : copied) byte = moveInReference(somePlace());
            lzhf::MoveEachToFront(&list, copied.data(), static_cast<uint32_t>(copied.size()));
        } else {
            const uint32_t place = somePlace();
            const uint8_t byte = moveInReference(place);
            if (step % 3 == 0) {
                ASSERT_EQ(lzhf::TakeFromPlace(&list, place), byte) << step;
            } else {
                lzhf::MoveToFront(&list, byte);
            }
        }
        ASSERT_TRUE(std::equal(reference.begin(), reference.end(), list.value)) << step;
    }
}

// ---------------------------------------------------------------------------
// -pm2- by hand.

// The start of a member: the discarded bit, then a one-symbol item code.
BitWriter Pm2OneSymbol(uint32_t n) {
    BitWriter w;
    w.Put(0, 1).Put(n, 5).Put(0, 3);
    return w;
}

TEST(Pm2, OneSymbolCodesAndTheirOffsetCodes) {
    // n = 29, m = 0: every item is the 256-byte copy at offset 0, and no
    // offset code is read; at 4 KB one flag bit keeps the code.  The
    // first copy repeats the history's initial spaces.
    BitWriter copies = Pm2OneSymbol(29);
    copies.Put(0, 1);
    Decoded out = Decode(lzhf::kRowPm2, copies.Bytes(), 5000);
    EXPECT_EQ(out.errorFlag, 0);
    EXPECT_EQ(out.bytes, Bytes(5000, ' '));

    // n = 1, m = 0: every item is literal class 0, three bits each.
    BitWriter literals = Pm2OneSymbol(1);
    literals.Put("001 000 111 000");  // places 1, 0, 7, 0
    out = Decode(lzhf::kRowPm2, literals.Bytes(), 4);
    EXPECT_EQ(out.errorFlag, 0);
    EXPECT_EQ(out.bytes, Bytes({0x21, 0x21, 0x27, 0x27}));

    // n = 10, m = 0: copy class 1 needs the offset code.  Lengths 0,2,2,0,2
    // make offset symbols 1 = 00, 2 = 01, 4 = 10; a copy of 3 at offset
    // 128 + 5 (symbol 2, 7 bits) reads the initial spaces.
    BitWriter offsets = Pm2OneSymbol(10);
    offsets.Put("000 010 010 000 010").Put("01").Put(5, 7);
    out = Decode(lzhf::kRowPm2, offsets.Bytes(), 3);
    EXPECT_EQ(out.errorFlag, 0);
    EXPECT_EQ(out.bytes, Bytes(3, ' '));
}

TEST(Pm2, DamagedCodesAreRefused) {
    struct Case {
        const char* what;
        BitWriter bits;
    } cases[] = {
        {"one-symbol code of symbol 29", Pm2OneSymbol(30).Put("001 000 000 000 000").Put(0, 16)},
        {"one-symbol code of no symbol", Pm2OneSymbol(0)},
        {"all-zero offset lengths", Pm2OneSymbol(10).Put("000 000 000 000 000").Put(0, 16)},
        // Three lengths of 1 over-subscribe the code.
        {"over-subscribed item code", BitWriter().Put(0, 1).Put(3, 5).Put(1, 3).Put(1, 3).Put("1 1 1").Put(0, 16)},
        {"item code without codes", BitWriter().Put(0, 1).Put(4, 5).Put(1, 3).Put(0, 3).Put(0, 16)},
        {"over-subscribed offset code", Pm2OneSymbol(10).Put("001 001 001 000 000").Put(0, 16)},
    };
    for (const Case& c : cases) {
        const Decoded out = Decode(lzhf::kRowPm2, c.bits.Bytes(), 1000);
        EXPECT_EQ(out.errorFlag, 1) << c.what;
        EXPECT_TRUE(out.bytes.empty()) << c.what;
    }
}

// A member stating far more bytes than its bits can give ends at once:
// the bits, not the stated size, bound the work.
TEST(Pmarc, AHugeStatedSizeOverFewBytesIsRefused) {
    BitWriter pm2 = Pm2OneSymbol(29);
    BitWriter pm1;
    pm1.Put(31, 5).Put("1 00").Put("0000").Put(0, 7);  // a 1-literal run, then a copy at distance 0
    for (auto [row, bits] : {std::pair{lzhf::kRowPm2, pm2}, std::pair{lzhf::kRowPm1, pm1}}) {
        const Decoded out = Decode(row, bits.Bytes(), 0xFFFFFFFFu);
        EXPECT_EQ(out.errorFlag, 1) << row;
        EXPECT_LT(out.bytes.size(), 1u << 20) << row;
    }
}

// ---------------------------------------------------------------------------
// -pm1- by hand.

TEST(Pm1, LiteralClassCodes) {
    // A run of R literals, then the copy after it: range 0, length 2,
    // distance read(6).
    struct Case {
        uint32_t code;
        const char* items;  // class codewords and places, then the copy
        Bytes expected;
    } cases[] = {
        // Code 31 takes no class bits: 4-bit places of class 0.
        {31, "1 01 0001 0000 0 000000", {0x21, 0x21, 0x21, 0x21}},
        // Code 17 has two codewords each for classes 3 (000, 10) and 4
        // (001, 11); a run of 4 (11 000).
        {17, "1 11 000 000 000001 10 000001 001 000000 11 000000 0 000000", {0x61, 0x60, 0xA0, 0x1F, 0x1F, 0x1F}},
        // Code 0: class 5 (11) place 192 + 0, class 2 (001) place 32 + 0,
        // then a copy at distance 1.
        {0, "1 01 11 000000 001 00000 0 000001", {0x80, 0x3F, 0x80, 0x3F}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(c.code, 5).Put(c.items);
        const Decoded out = Decode(lzhf::kRowPm1, w.Bytes(), static_cast<uint32_t>(c.expected.size()));
        EXPECT_EQ(out.errorFlag, 0) << c.code;
        EXPECT_EQ(out.bytes, c.expected) << c.code;
    }
}

TEST(Pm1, ACopyMayNotReachBeforeTheFirstByte) {
    struct Case {
        const char* what;
        const char* items;
        uint32_t size;
        uint16_t errorFlag;
    } cases[] = {
        {"copy first of all", "0 0 000000", 2, 1},
        {"distance 0 after one byte", "1 00 0000 0 000000", 3, 0},
        {"distance 1 after one byte", "1 00 0000 0 000001", 3, 1},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(31, 5).Put(c.items);
        const Decoded out = Decode(lzhf::kRowPm1, w.Bytes(), c.size);
        EXPECT_EQ(out.errorFlag, c.errorFlag) << c.what;
        if (c.errorFlag == 0) {
            EXPECT_EQ(out.bytes, Bytes(c.size, ' ')) << c.what;
        }
    }
}

}  // namespace
