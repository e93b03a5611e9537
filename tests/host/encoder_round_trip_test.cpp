// The encoder against the real filter: every kind of content, packed by
// every method at every level, in one piece and in pieces of every size,
// decodes through the loaded library to exactly its bytes, with the CRC
// the encoder states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archive.h"
#include "encode/encoder.h"
#include "format/crc16.h"
#include "library.h"
#include "memory_stream.h"
#include "row_builder.h"
#include "sample_content.h"
#include "sinks.h"
#include "streams.h"

namespace {

using testing_support::Content;

bool AppendTo(void* user, const uint8_t* bytes, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

struct Packed {
    std::vector<uint8_t> data;
    uint16_t crc;
};

// Packs `content` fed in pieces of `piece` bytes (0: one piece), or in
// pieces of random sizes when `seed` is given.
Packed Pack(lzhf::EncodeMethod method, int level, const Content& content, size_t piece = 0, uint32_t seed = 0) {
    Packed packed;
    auto encoder = lzhf::Encoder::Create(method, level, AppendTo, &packed.data);
    EXPECT_TRUE(encoder);
    std::mt19937 random(seed);
    size_t at = 0;
    while (at < content.size()) {
        size_t n = content.size() - at;
        if (seed != 0) n = std::min<size_t>(n, 1 + random() % (random() % 2 ? 70000 : 300));
        if (piece != 0) n = std::min(n, piece);
        EXPECT_TRUE(encoder->Write(content.data() + at, n));
        at += n;
    }
    EXPECT_TRUE(encoder->Finish());
    EXPECT_EQ(encoder->bytesIn(), content.size());
    EXPECT_EQ(encoder->bytesOut(), packed.data.size());
    packed.crc = encoder->crc();
    return packed;
}

const lzhhost::Library& FilterLibrary() {
    static lzhhost::Library library(LZHF_LIBRARY_PATH);
    return library;
}

// The member the filter makes of packed data: result word and bytes.
struct Decoded {
    uint16_t result;
    std::vector<uint8_t> bytes;
};

Decoded Decode(lzhf::EncodeMethod method, const Packed& packed, size_t size) {
    testing_support::Bytes archive = testing_support::Level0Member(lzhf::EncodeMethodId(method), packed.data,
                                                                   static_cast<uint32_t>(size), packed.crc);
    archive.push_back(0);
    lzhhost::MemoryStream stream(archive);
    lzhhost::RowBuilder rows;
    lzhhost::Archive opened(FilterLibrary(), stream, rows);
    opened.List();
    lzhhost::MemorySink sink;
    const lzhhost::ExtractResult result = opened.Extract(0, sink);
    return {result.resultWord, sink.bytes()};
}

constexpr lzhf::EncodeMethod kPackedMethods[] = {lzhf::EncodeMethod::kLh5, lzhf::EncodeMethod::kLh6,
                                                 lzhf::EncodeMethod::kLh7};

size_t WindowOf(lzhf::EncodeMethod method) {
    switch (method) {
        case lzhf::EncodeMethod::kLh5: return 8192;
        case lzhf::EncodeMethod::kLh6: return 32768;
        default: return 65536;
    }
}

struct Kind {
    const char* name;
    Content (*make)(lzhf::EncodeMethod);
};

// Byte k as often as the k-th Fibonacci number, shuffled: an unlimited
// code for them would need 23 bits.
Content SkewedBytes() {
    Content b;
    for (uint32_t k = 0, a = 1, c = 1; k < 24; ++k, c += a, a = c - a) b.insert(b.end(), a, static_cast<uint8_t>(k));
    std::shuffle(b.begin(), b.end(), std::mt19937(12));
    return b;
}

const Kind kKinds[] = {
    {"empty", [](lzhf::EncodeMethod) { return Content{}; }},
    {"one byte", [](lzhf::EncodeMethod) { return Content{'x'}; }},
    {"one window", [](lzhf::EncodeMethod m) { return testing_support::TextBytes(WindowOf(m), 1); }},
    {"incompressible", [](lzhf::EncodeMethod) { return testing_support::RandomBytes(150000, 2); }},
    {"long runs", [](lzhf::EncodeMethod) { return testing_support::RunBytes(400000, 3); }},
    {"text", [](lzhf::EncodeMethod) { return testing_support::TextBytes(300000, 4); }},
    {"mixed", [](lzhf::EncodeMethod) { return testing_support::MixedBytes(900000, 5); }},
    {"skewed", [](lzhf::EncodeMethod) { return SkewedBytes(); }},
};

TEST(EncoderRoundTrip, EveryKindByEveryMethodAtEveryLevel) {
    for (const Kind& kind : kKinds) {
        for (lzhf::EncodeMethod method : kPackedMethods) {
            const Content content = kind.make(method);
            const uint16_t crc = lzhf::format::UpdateCrc16(0, content.data(), content.size());
            for (int level = 1; level <= 9; ++level) {
                SCOPED_TRACE(std::string(kind.name) + " " + lzhf::EncodeMethodId(method) + " level " +
                             std::to_string(level));
                const Packed packed = Pack(method, level, content);
                EXPECT_EQ(packed.crc, crc);
                const Decoded decoded = Decode(method, packed, content.size());
                EXPECT_EQ(decoded.result, 0);
                EXPECT_TRUE(decoded.bytes == content);
            }
        }
    }
}

// Output depends on the bytes alone, never on how they were fed.
TEST(EncoderRoundTrip, PiecesOfAnySizeGiveTheSamePackedBytes) {
    const Content content = testing_support::MixedBytes(700000, 6);
    for (lzhf::EncodeMethod method : kPackedMethods) {
        for (int level : {1, 3, 5, 9}) {
            SCOPED_TRACE(std::string(lzhf::EncodeMethodId(method)) + " level " + std::to_string(level));
            const Packed whole = Pack(method, level, content);
            EXPECT_EQ(Pack(method, level, content, 1).data, whole.data);
            EXPECT_EQ(Pack(method, level, content, 0, 7).data, whole.data);
        }
    }
}

// Text shrinks, and more effort never makes it larger.
TEST(EncoderRoundTrip, HigherLevelsPackTextSmaller) {
    const Content content = testing_support::TextBytes(400000, 8);
    for (lzhf::EncodeMethod method : kPackedMethods) {
        size_t fast = Pack(method, lzhf::kFastLevel, content).data.size();
        size_t normal = Pack(method, lzhf::kDefaultLevel, content).data.size();
        size_t best = Pack(method, lzhf::kBestLevel, content).data.size();
        EXPECT_LT(fast, content.size() / 2) << lzhf::EncodeMethodId(method);
        EXPECT_LE(normal, fast) << lzhf::EncodeMethodId(method);
        EXPECT_LE(best, normal) << lzhf::EncodeMethodId(method);
    }
}

// One encoder packs member after member; nothing of one reaches the next.
TEST(EncoderRoundTrip, ResetStartsAFreshMember) {
    const Content first = testing_support::TextBytes(200000, 9);
    const Content second = testing_support::TextBytes(100000, 9);  // what the first began with
    for (int level : {1, 5, 9}) {
        std::vector<uint8_t> out;
        auto encoder = lzhf::Encoder::Create(lzhf::EncodeMethod::kLh7, level, AppendTo, &out);
        ASSERT_TRUE(encoder);
        ASSERT_TRUE(encoder->Write(first.data(), first.size()));
        ASSERT_TRUE(encoder->Finish());
        out.clear();
        encoder->Reset();
        ASSERT_TRUE(encoder->Write(second.data(), second.size()));
        ASSERT_TRUE(encoder->Finish());
        const Packed packed{out, encoder->crc()};
        EXPECT_EQ(packed.data, Pack(lzhf::EncodeMethod::kLh7, level, second).data) << "level " << level;
        const Decoded decoded = Decode(lzhf::EncodeMethod::kLh7, packed, second.size());
        EXPECT_EQ(decoded.result, 0);
        EXPECT_TRUE(decoded.bytes == second);
    }
}

// Tens of thousands of members through one encoder move its places past
// the point where its tables are rebased; members after it still decode.
TEST(EncoderRoundTrip, MembersPastTheRebaseStillDecode) {
    const Content member = testing_support::TextBytes(300, 13);
    for (int level : {1, 5, 9}) {
        std::vector<uint8_t> out;
        auto encoder = lzhf::Encoder::Create(lzhf::EncodeMethod::kLh7, level, AppendTo, &out);
        ASSERT_TRUE(encoder);
        const std::vector<uint8_t> alone = Pack(lzhf::EncodeMethod::kLh7, level, member).data;
        for (int n = 0; n < 40000; ++n) {  // 40000 windows of 64 KiB pass 2^31
            out.clear();
            encoder->Reset();
            ASSERT_TRUE(encoder->Write(member.data(), member.size()));
            ASSERT_TRUE(encoder->Finish());
            if (n % 4000 == 3999) {
                ASSERT_EQ(out, alone) << "member " << n << " level " << level;
            }
        }
        const Decoded decoded = Decode(lzhf::EncodeMethod::kLh7, {out, encoder->crc()}, member.size());
        EXPECT_EQ(decoded.result, 0);
        EXPECT_TRUE(decoded.bytes == member);
    }
}

// -lh0- hands the bytes on as they are.
TEST(EncoderRoundTrip, StoredIsTheBytesThemselves) {
    const Content content = testing_support::MixedBytes(100000, 10);
    const Packed packed = Pack(lzhf::EncodeMethod::kLh0, lzhf::kDefaultLevel, content, 999);
    EXPECT_TRUE(packed.data == content);
    EXPECT_EQ(packed.crc, lzhf::format::UpdateCrc16(0, content.data(), content.size()));
}

// An output that fails fails the encoder, and it says so to the end.
TEST(EncoderRoundTrip, AFailedOutputFailsTheEncoder) {
    const Content content = testing_support::RandomBytes(1 << 20, 11);
    for (lzhf::EncodeMethod method : {lzhf::EncodeMethod::kLh0, lzhf::EncodeMethod::kLh5}) {
        auto refuse = [](void*, const uint8_t*, size_t) { return false; };
        auto encoder = lzhf::Encoder::Create(method, lzhf::kDefaultLevel, refuse, nullptr);
        ASSERT_TRUE(encoder);
        bool written = true;
        for (size_t at = 0; at < content.size(); at += 4096) written = encoder->Write(content.data() + at, 4096);
        EXPECT_FALSE(written);
        EXPECT_FALSE(encoder->Finish());
    }
}

}  // namespace
