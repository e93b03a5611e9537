// The stored copy: members whose data is the member itself.
#pragma once

#include "../interface/instance.h"

namespace lzhf {

// Moves unpackedSize stored bytes from the stream to the sink.  A stream
// that ends inside the data, a short write or a cancel sets errorFlag.
void CopyStored(FilterInstance* in);

}  // namespace lzhf
