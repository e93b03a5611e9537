// Member headers: levels 0, 1 and 2, their extended headers, and the
// conversion of a UNIX time stamp to the DOS date and time.
#pragma once

#include <cstdint>

#include "../interface/instance.h"

namespace lzhf {

// Parses the header at the stream's position into *header.  Answers 0 for a
// header, with the stream left at the member's first data byte; 2 at the end
// of the archive; 1 for anything that is not a sound header.
uint16_t ParseMemberHeader(FilterInstance* in, MemberHeader* header);

// Reads the chain of extended headers that follows the fixed part, starting
// with header->extendedSize; answers 0, or 1 when the chain is damaged.
uint16_t WalkExtendedHeaders(FilterInstance* in, MemberHeader* header);

// True when the last character of text, read by the byte-pair rule of text
// cells, is a lone backslash: in 0x83 0x5C the 0x5C is part of a character.
bool EndsInSeparator(const char* text, uint32_t length);

// dosDateTime receives the DOS date in its high 16 bits, the time in the low.
void UnixTimeToDos(uint32_t unixTime, uint32_t* dosDateTime);

}  // namespace lzhf
