// Placeholder until the listing lands: no section, and every listing fails.
#include "listing.h"

#include "../interface/output_routines.h"

namespace lzhf {

int16_t DeclareArchiveSection(FilterInstance*) { return 0; }

int16_t ListMembers(FilterInstance* in, HostStream*) {
    AbortProcessing(in);
    return 1;
}

}  // namespace lzhf
