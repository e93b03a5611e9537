// The static-tree method -lh3-: blocks with stored code lengths; positions
// through the table position decoder.
#pragma once

#include <cstdint>

#include "family.h"
#include "table_position.h"

namespace lzhf {

// The block counter lives in the ResumePoint (blockSymbolsLeft); the family
// keeps it in a local while a member decodes.
class StaticTreeFamily {
public:
    StaticTreeFamily(FilterInstance* in, BitReader& br, const MethodParameters& method, uint8_t* window);
    ~StaticTreeFamily();
    StaticTreeFamily(const StaticTreeFamily&) = delete;
    StaticTreeFamily& operator=(const StaticTreeFamily&) = delete;

    uint32_t DecodeSymbol(BitReader& br, const WindowPlace& at);
    uint32_t DecodeDistance(BitReader& br, const WindowPlace& at);

private:
    bool ReadBlockHeader(BitReader& br);
    bool ReadSymbolTree(BitReader& br);
    bool ReadPositionTree(BitReader& br);

    FilterInstance* in_;
    PositionCode positions_;
    uint32_t blockLeft_ = 0;
};

void DecodeStaticTreeMember(FilterInstance* in, const MethodParameters& method);

}  // namespace lzhf
