// White-box fixtures for extraction: a stream that logs its reads and can
// be cut or made to read short, a sink that keeps the bytes, a progress
// callback that can cancel, hand-made members, and encoders for the
// small-window formats.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "bit_writer.h"
#include "memory_stream.h"

namespace extract_fixture {

using testing_support::Bytes;

struct ReadCall {
    uint32_t position;
    uint32_t requested;
    uint32_t delivered;
};

// MemoryStream comes first, so the filter's HostStream* is still the
// object's address.
struct LoggedStream : testing_support::MemoryStream {
    std::vector<ReadCall> readLog;
    uint32_t readableEnd = UINT32_MAX;  // reads deliver nothing from here on
    uint32_t maxPerRead = UINT32_MAX;
    uint32_t shortReadsFrom = 0;  // maxPerRead holds for reads from here on

    explicit LoggedStream(Bytes contents) : MemoryStream(std::move(contents)) { ops.read = LoggedRead; }

    static int32_t LoggedRead(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
        auto* self = static_cast<LoggedStream*>(From(s));
        uint32_t start = self->position;
        uint32_t readable = self->readableEnd > start ? self->readableEnd - start : 0;
        uint32_t most = start >= self->shortReadsFrom ? self->maxPerRead : UINT32_MAX;
        uint32_t allowed = std::min({count, most, readable});
        int32_t answer = Read(s, buffer, allowed, countRead);
        self->readLog.push_back({start, count, *countRead});
        return answer;
    }

    // Requested counts of the reads that started at or after position.
    std::vector<uint32_t> ReadsFrom(uint32_t from) const {
        std::vector<uint32_t> counts;
        for (const ReadCall& r : readLog)
            if (r.position >= from) counts.push_back(r.requested);
        return counts;
    }
};

struct MemorySink {
    ExtractSink ops{};
    Bytes bytes;
    std::vector<uint32_t> writes;
    uint32_t acceptAtMost = UINT32_MAX;

    MemorySink() { ops.write = Write; }
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    static int32_t Write(ExtractSink* s, const void* buffer, uint32_t count, uint32_t* countWritten) {
        auto* self = reinterpret_cast<MemorySink*>(s);
        self->writes.push_back(count);
        uint32_t taken = std::min(count, self->acceptAtMost);
        auto* bytes = static_cast<const uint8_t*>(buffer);
        self->bytes.insert(self->bytes.end(), bytes, bytes + taken);
        *countWritten = taken;
        return 0;
    }
};

struct Progress {
    std::vector<uint32_t> heard;
    int cancelAtCall = -1;  // 0-based call that answers nonzero

    static int16_t Hear(void* user, uint32_t percent) {
        auto* self = static_cast<Progress*>(user);
        self->heard.push_back(percent);
        return static_cast<int>(self->heard.size()) - 1 == self->cancelAtCall ? 1 : 0;
    }
};

using testing_support::Crc16;
using testing_support::Level0Member;

// A stored member whose header carries the CRC of its data.
inline Bytes StoredMember(const Bytes& data, const char* method = "-lh0-") {
    return Level0Member(method, data, static_cast<uint32_t>(data.size()), Crc16(data));
}

inline Bytes Pattern(size_t size, uint32_t seed = 1) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

// An opened instance over `archive` whose listing is taken as given: the
// header offsets are recorded directly, so extraction is tested on its own.
struct Extraction {
    LoggedStream stream;
    testing_support::OpenedInstance instance;
    MemorySink sink;
    Progress progress;
    uint16_t resultWord = 0xFFFF;

    Extraction(Bytes archive, const std::vector<uint32_t>& offsets) : stream(std::move(archive)) {
        EXPECT_EQ(instance.Open(stream), 0);
        for (size_t i = 0; i < offsets.size(); ++i) instance.in->entryOffsets[i] = offsets[i];
        instance.in->entryCount = static_cast<uint16_t>(offsets.size());
    }
    explicit Extraction(Bytes oneMember) : Extraction(std::move(oneMember), {0}) {}

    int16_t Extract(uint32_t index) {
        ExtractRequest request{};
        request.sink = &sink.ops;
        request.memberIndex = index;
        resultWord = 0xFFFF;
        return VwDoSpecial(stream.stream(), &request, Progress::Hear, &progress, &resultWord, nullptr, instance.in);
    }
};

// -lz5- items: a flag byte before each group of 8, bit 0 first.
struct Lz5Writer {
    Bytes out;
    size_t flagAt = 0;
    int items = 0;

    void Item(bool literal) {
        if (items % 8 == 0) {
            flagAt = out.size();
            out.push_back(0);
        }
        if (literal) out[flagAt] = static_cast<uint8_t>(out[flagAt] | (1u << (items % 8)));
        ++items;
    }
    void Literal(uint8_t value) {
        Item(true);
        out.push_back(value);
    }
    // position: 12 bits as stored; length 3 to 18.
    void Match(uint32_t position, uint32_t length) {
        Item(false);
        out.push_back(static_cast<uint8_t>(position & 0xFF));
        out.push_back(static_cast<uint8_t>(((position >> 8) << 4) | (length - 3)));
    }
    void Literals(const Bytes& values) {
        for (uint8_t v : values) Literal(v);
    }
};

// "-lhs-" items as bit fields.
struct BitWriter : fixture::BitWriter {
    void LhsLiteral(uint8_t value) {
        Put(1, 1);
        Put(value, 8);
    }
    // position: 11 bits as stored; length 2 to 17.
    void LhsMatch(uint32_t position, uint32_t length) {
        Put(0, 1);
        Put(position, 11);
        Put(length - 2, 4);
    }
};

}  // namespace extract_fixture
