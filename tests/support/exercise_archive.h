// Runs any bytes through the filter the way a host would: open, list, then
// extract every listed member in full.  Collects every broken promise: a
// member reported as delivered whose bytes do not match its header, more
// bytes than the member holds, progress out of order.  Crashes,
// out-of-bounds accesses and hangs are left to the sanitizers and the
// fuzzer to see.  Shared by the damage sweep tests and the header-walk
// fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/crc16.h"
#include "instance.h"
#include "lzhfilter.h"
#include "memory_stream.h"

namespace exercise {

struct CheckingSink {
    ExtractSink ops{};
    uint32_t count = 0;
    uint16_t crc = 0;

    CheckingSink() { ops.write = Write; }

    static int32_t Write(ExtractSink* s, const void* buffer, uint32_t n, uint32_t* written) {
        auto* self = reinterpret_cast<CheckingSink*>(s);
        self->crc = lzhf::format::UpdateCrc16(self->crc, static_cast<const uint8_t*>(buffer), n);
        self->count += n;
        *written = n;
        return 0;
    }
};

struct ProgressOrder {
    uint32_t last = 0;
    bool outOfOrder = false;

    static int16_t Hear(void* user, uint32_t percent) {
        auto* self = static_cast<ProgressOrder*>(user);
        if (percent > 100 || percent < self->last) self->outOfOrder = true;
        self->last = percent;
        return 0;
    }
};

struct Outcome {
    int16_t openAnswer = 0;
    int16_t listingAnswer = 0;
    std::vector<testing_support::ListedRow> rows;
    int membersListed = 0;
    int membersDelivered = 0;
    std::vector<std::string> violations;
};

// Members that claim more than this are listed but not decoded, so that a
// damaged size field cannot turn a sweep into minutes of decoding zeros.
inline constexpr uint32_t kLargestMemberDecoded = 8u << 20;

// `mostOutput` bounds the bytes decoded over the whole archive, for a
// caller that cannot wait on thousands of members of 8 MiB each.
inline Outcome ExerciseArchive(const std::vector<uint8_t>& bytes, uint16_t fileType, uint64_t mostOutput = UINT64_MAX) {
    Outcome outcome;
    testing_support::MemoryStream stream(bytes);
    testing_support::OpenedInstance instance;
    lzhf::FilterInstance* in = instance.in;
    outcome.openAnswer = instance.Open(stream, fileType);
    if (outcome.openAnswer != 0) return outcome;
    VwStreamSection(nullptr, in);
    outcome.listingAnswer = VwStreamRead(stream.stream(), in);
    outcome.rows = instance.routines.Rows();
    const std::vector<testing_support::ListedRow>& rows = outcome.rows;
    outcome.membersListed = static_cast<int>(rows.size());
    if (rows.size() > in->entryCount) outcome.violations.push_back("more rows than recorded offsets");

    for (uint32_t index = 0; index < in->entryCount && index < rows.size(); ++index) {
        if (rows[index].size > kLargestMemberDecoded || rows[index].size > mostOutput) continue;
        mostOutput -= rows[index].size;
        CheckingSink sink;
        ProgressOrder progress;
        ExtractRequest request{};
        request.sink = &sink.ops;
        request.memberIndex = index;
        uint16_t result = 0xFFFF;
        VwDoSpecial(stream.stream(), &request, ProgressOrder::Hear, &progress, &result, nullptr, in);
        const std::string member = "member " + std::to_string(index) + ": ";
        if (result != 0 && result != 1) outcome.violations.push_back(member + "result word " + std::to_string(result));
        if (progress.outOfOrder) outcome.violations.push_back(member + "progress out of order");
        if (sink.count > in->header.unpackedSize) outcome.violations.push_back(member + "more bytes than its size");
        if (result != 0) continue;
        ++outcome.membersDelivered;
        if (sink.count != in->header.unpackedSize) outcome.violations.push_back(member + "delivered short of its size");
        if (in->header.hasDataCrc && sink.crc != in->header.dataCrc)
            outcome.violations.push_back(member + "delivered with a wrong CRC");
    }
    return outcome;
}

}  // namespace exercise
