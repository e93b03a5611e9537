// libFuzzer target for the encoder: any bytes, packed with a method, level
// and feeding chosen by the first two bytes, must come back through the
// filter's own code exactly, with the CRC the encoder states.  Small
// inputs are stretched (repeated, a little changed each time) so that
// buffers slide and blocks fill.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encode/encoder.h"
#include "format/crc16.h"
#include "memory_stream.h"

namespace {

constexpr size_t kLargestContent = 600u << 10;  // past the input buffer, which then slides

// Compares the unpacked bytes as they arrive instead of storing them. `ops` has to stay the first
// member, because Write casts the ExtractSink pointer it is given back to the whole object.
struct ComparingSink {
    ExtractSink ops{};
    const std::vector<uint8_t>* expected;
    size_t at = 0;
    bool differs = false;

    explicit ComparingSink(const std::vector<uint8_t>& e) : expected(&e) { ops.write = Write; }

    // Reports every byte as taken even after a mismatch, so the extraction runs to its end and the
    // verdict falls afterwards. `at` goes on counting past the expected end, where each surplus
    // byte sets `differs`.
    static int32_t Write(ExtractSink* s, const void* buffer, uint32_t n, uint32_t* written) {
        auto* self = reinterpret_cast<ComparingSink*>(s);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (uint32_t i = 0; i < n; ++i, ++self->at)
            if (self->at >= self->expected->size() || (*self->expected)[self->at] != bytes[i]) self->differs = true;
        *written = n;
        return 0;
    }
};

bool Append(void* user, const uint8_t* bytes, size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // With data[0] = 0x2D the method is 1 and the level 1 + 11 % 9 = 3; with data[1] = 0x43 there
    // are up to 1 + 3 * 8 = 25 copies and pieceSeed is 1.
    const auto method = static_cast<lzhf::EncodeMethod>(data[0] & 3);
    const int level = 1 + (data[0] >> 2) % 9;
    const uint32_t stretch = 1 + (data[1] & 0x3F) * 8;
    const uint32_t pieceSeed = data[1] >> 6;
    data += 2;
    size -= 2;

    std::vector<uint8_t> content;
    for (uint32_t copy = 0; copy < stretch && content.size() + size <= kLargestContent; ++copy) {
        content.insert(content.end(), data, data + size);
        // The changed byte moves back by one with each copy, then wraps: for size 4, copy 1 alters
        // index 8 - 1 - 1 = 6, and copy 5 the last byte again. Copy 0 XORs with 0 and stays as it
        // was.
        if (!content.empty()) content[content.size() - 1 - copy % (size + 1) % content.size()] ^= uint8_t(copy);
    }

    std::vector<uint8_t> packed;
    auto encoder = lzhf::Encoder::Create(method, level, Append, &packed);
    if (!encoder) Broken("no encoder");
    uint32_t state = pieceSeed * 2654435761u + static_cast<uint32_t>(size);
    for (size_t at = 0; at < content.size();) {
        state = state * 1103515245u + 12345u;
        // Seed 0 writes everything at once, 1 feeds 1 to 17 bytes a call, 2 and 3 up to 90000.
        // Empty content skips the loop and goes straight to Finish.
        size_t n = pieceSeed == 0 ? content.size() - at : 1 + (state >> 8) % (pieceSeed == 1 ? 17 : 90000);
        n = std::min(n, content.size() - at);
        if (!encoder->Write(content.data() + at, n)) Broken("a write failed");
        at += n;
    }
    if (!encoder->Finish()) Broken("the finish failed");
    if (encoder->crc() != lzhf::format::UpdateCrc16(0, content.data(), content.size())) Broken("wrong CRC");

    testing_support::Bytes archive = testing_support::Level0Member(lzhf::EncodeMethodId(method), packed,
                                                                   static_cast<uint32_t>(content.size()),
                                                                   encoder->crc());
    // A zero where the next header would start ends the archive.
    archive.push_back(0);
    testing_support::MemoryStream stream(archive);
    testing_support::OpenedInstance instance;
    if (instance.Open(stream) != 0) Broken("the archive does not open");
    // The listing must run first: extraction by index serves only members the instance has listed.
    VwStreamSection(nullptr, instance.in);
    VwStreamRead(stream.stream(), instance.in);
    ComparingSink sink(content);
    ExtractRequest request{};
    request.sink = &sink.ops;
    request.memberIndex = 0;
    // Preset to nonzero, so a result word left untouched counts as a failure.
    uint16_t result = 0xFFFF;
    VwDoSpecial(stream.stream(), &request, nullptr, nullptr, &result, nullptr, instance.in);
    if (result != 0) Broken("the member is not delivered");
    // The count catches a member that ends early, which `differs` alone would miss.
    if (sink.differs || sink.at != content.size()) Broken("the member comes back different");
    return 0;
}
