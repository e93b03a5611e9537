// Header times: the DOS date and time of levels 0 and 1 (local time, two
// seconds apart, 1980 to 2107) and the UNIX times of the others.  A DOS
// date and time travels as one 32-bit value, the date in its high half.
#pragma once

#include <cstdint>

namespace lzhf::format {

// The instant `unixTime` (UTC) as a DOS date and time, UTC too: the date in
// the high 16 bits of *dosDateTime, the time in the low.  An instant before
// 1980 gets 1980-01-01 and keeps its time of day; an odd second is lost.
void UnixTimeToDos(uint32_t unixTime, uint32_t* dosDateTime);

struct DosFields {
    uint32_t year;  // 1980..2107
    uint32_t month, day, hour, minute, second;
};

DosFields SplitDosDateTime(uint32_t dosDateTime);
// The value of fields that IsValidDosDateTime would accept (a year past
// 2107 is kept to 2107, one before 1980 to 1980-01-01 00:00:00).
uint32_t JoinDosDateTime(const DosFields& fields);

// True when the value names a day that exists and a time of day: a month
// of 1 to 12, a day within that month, 23:59:58 at most.
bool IsValidDosDateTime(uint32_t dosDateTime);

}  // namespace lzhf::format
