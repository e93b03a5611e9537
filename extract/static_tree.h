// The static-tree method -lh3-: blocks with stored code lengths; positions
// through DecodeTablePosition.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

void StartLh3(FilterInstance* in);
uint16_t DecodeStaticTreeSymbol(FilterInstance* in);

}  // namespace lzhf
