// The filter's member header parse: the grammar of format/header.h read
// through the host stream into the instance's MemberHeader, whose fields
// and name field are the host interface's.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// What ParseMemberHeader found at the stream's position.
enum class HeaderParse : uint16_t {
    kParsed,        // a header, with the stream left at the member's first data byte
    kNotAHeader,    // anything that is not a sound header; errorFlag is set
    kEndOfArchive,  // the archive's end mark, or the stream's end
};

// How much the parse reads at once after a header's first two bytes: its
// fixed part (for a level-0/1 header, its base header), or as much as the
// largest base header holds, which brings most extended headers along in
// the same read.  The stream is put back at the data either way.
enum class HeaderReadAhead : uint16_t {
    kFixedPart,
    kWholeBaseHeader,  // for a walk over headers alone, as the listing's
};

// Parses the header at the stream's position into *header.
HeaderParse ParseMemberHeader(FilterInstance* in, MemberHeader* header,
                              HeaderReadAhead readAhead = HeaderReadAhead::kFixedPart);

}  // namespace lzhf
