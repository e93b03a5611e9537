// Placeholder until the static-tree decoder lands: every member is damaged.
#include "static_tree.h"

namespace lzhf {

void StartLh3(FilterInstance* in) { in->errorFlag = 1; }
uint16_t DecodeStaticTreeSymbol(FilterInstance* in) { in->errorFlag = 1; return 0; }

}  // namespace lzhf
