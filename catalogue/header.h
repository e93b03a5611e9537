// Member headers: levels 0 to 3, their extended headers, and the
// conversion of a UNIX time stamp to the DOS date and time.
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

// True when bytes 0..20 look like a member header: "-l??-" at bytes 2..6
// with a level of 0 to 2, or 3 with the level-3 word 4 at bytes 0..1; or a
// PMarc "-pm?-" at level 0.  The scan for an embedded archive and the
// parse share this test.
bool HasMemberSignature(const uint8_t* bytes);

// True when the last character of text, read by the byte-pair rule of text
// cells, is a lone backslash: in 0x83 0x5C the 0x5C is part of a character.
bool EndsInSeparator(const char* text, uint32_t length);

// dosDateTime receives the DOS date in its high 16 bits, the time in the low.
void UnixTimeToDos(uint32_t unixTime, uint32_t* dosDateTime);

}  // namespace lzhf
