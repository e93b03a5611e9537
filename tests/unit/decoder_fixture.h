// White-box fixture for decoders: an instance whose work buffers are
// allocated and bound, reading packed data from an in-memory stream, with a
// bit reader started on it and a method family running over it as the
// window loop would run it.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "../../catalogue/open.h"
#include "../../extract/bit_reader.h"
#include "../../extract/family.h"
#include "../../extract/methods.h"
#include "instance.h"
#include "lzhfilter.h"
#include "memory_stream.h"

namespace fixture {

// An opened instance reading `packed` as a member's data of packedSize bytes.
struct DecoderInstance {
    testing_support::MemoryStream stream;
    lzhf::FilterInstance* in;
    lzhf::BitReader bits{};

    explicit DecoderInstance(std::vector<uint8_t> packed, uint32_t packedSize)
        : stream(std::move(packed)), in(static_cast<lzhf::FilterInstance*>(VwAllocProc())) {
        lzhf::AllocateBuffers(in);
        lzhf::BindWorkBufferViews(in);
        in->hostStream = &stream.ops;
        in->compressedLeft = packedSize;
    }
    explicit DecoderInstance(std::vector<uint8_t> packed)
        : DecoderInstance(packed, static_cast<uint32_t>(packed.size())) {}
    ~DecoderInstance() {
        VwStreamClose(nullptr, in);
        VwFreeProc(in);
    }
    DecoderInstance(const DecoderInstance&) = delete;
    DecoderInstance& operator=(const DecoderInstance&) = delete;

    void StartBits() { bits = lzhf::StartBits(in); }
    // The next 16 bits, not consumed.
    uint32_t Next16() {
        bits.Refill();
        return bits.Peek(16);
    }
};

// A family of the MethodTable row started on the packed data; `place` is
// what the window loop would pass (the window of the instance).
template <typename Family>
struct FamilyRun : DecoderInstance {
    lzhf::WindowPlace place{};
    std::optional<Family> family;

    // prepare runs before the family starts (to soil buffers, set state).
    FamilyRun(uint16_t row, std::vector<uint8_t> packed, std::function<void(lzhf::FilterInstance*)> prepare = {})
        : DecoderInstance(std::move(packed)) {
        if (prepare) prepare(in);
        Start(row);
    }

    void Start(uint16_t row) {
        const lzhf::MethodParameters& method = lzhf::kMethodParameters[row];
        place = {in->views.window, 1u << method.windowBits, 0};
        StartBits();
        family.emplace(in, bits, method, in->views.window);
    }
    uint32_t Symbol() {
        bits.Refill();
        return family->DecodeSymbol(bits, place);
    }
    uint32_t Distance() {
        bits.Refill();
        return family->DecodeDistance(bits, place);
    }
    // What the window loop would take for damage.
    bool Damaged() const { return bits.Failed() || in->errorFlag != 0; }
};

// Overwrites every overflow-tree node with a random child in [low, high),
// as if the nodes a built table points into held anything at all.  Call it
// after the block header is read: a header rebuilds the nodes it uses.
inline void SoilOverflowTrees(lzhf::FilterInstance* in, std::mt19937& random, uint32_t low, uint32_t high) {
    for (uint32_t i = 0; i < lzhf::kOverflowNodes; ++i) {
        in->views.leftChild[i] = static_cast<uint16_t>(low + random() % (high - low));
        in->views.rightChild[i] = static_cast<uint16_t>(low + random() % (high - low));
    }
}

// Children for round `round` of a junk test over an alphabet: a third far
// outside the arrays, a third mostly inside so that walks go deep, a third
// only tree nodes, so that every walk cycles until its bits run out.
inline void SoilOverflowTreesForRound(lzhf::FilterInstance* in, std::mt19937& random, int round,
                                      uint32_t alphabetSize) {
    switch (round % 3) {
        case 0: SoilOverflowTrees(in, random, 0, 65536); break;
        case 1: SoilOverflowTrees(in, random, 0, lzhf::kOverflowNodes + 100); break;
        default: SoilOverflowTrees(in, random, alphabetSize, lzhf::kOverflowNodes); break;
    }
}

}  // namespace fixture
