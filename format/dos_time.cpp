/*
 * Converts between UNIX seconds, packed DOS date-times and separate fields, and checks packed
 * values against the calendar. The functions share only a constant month table, and validation
 * splits the value before testing its fields.
 */
#include "dos_time.h"

namespace lzhf::format {

namespace {

constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(uint32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

void UnixTimeToDos(uint32_t unixTime, uint32_t* dosDateTime) {
    constexpr uint32_t kDaysTo1980 = 3652;
    uint32_t days = unixTime / 86400;
    uint32_t secondsOfDay = unixTime % 86400;
    uint32_t hours = secondsOfDay / 3600;
    uint32_t minutes = secondsOfDay / 60 % 60;
    uint32_t seconds = secondsOfDay % 60;

    // Instants before 1980 keep their time of day on 1980-01-01.
    uint32_t d = days < kDaysTo1980 ? 0 : days - kDaysTo1980;
    // 1461 days: a leap year and three common ones.  Every fourth year from
    // 1980 counts as a leap year, which holds to 2099.
    uint32_t year = 4 * (d / 1461);
    uint32_t r = d % 1461;
    // The leap year opens the cycle, so 365 divides only what lies past its 366 days: r = 800
    // leaves 434, so k = 1 and r ends as 69 in the third year.
    if (r >= 366) {
        r -= 366;
        ++year;
        uint32_t k = r / 365;
        year += k;
        r -= 365 * k;
    }
    uint32_t month = 0;
    for (; month < 12; ++month) {
        const uint32_t length = kMonthDays[month] + (month == 1 && year % 4 == 0 ? 1u : 0u);
        if (r < length) break;
        r -= length;
    }

    uint32_t time = ((hours * 64 + minutes) * 32 + seconds / 2) & 0xFFFF;
    // Adding 33 (1 << 5 plus 1) makes the zero-based month and day one-based: 2000-02-29 has year
    // 20, month 1, r 28, giving 10333.
    uint32_t date = (year * 16 + month) * 32 + r + 33;
    *dosDateTime = (date << 16) + time;
}

DosFields SplitDosDateTime(uint32_t dosDateTime) {
    const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

uint32_t JoinDosDateTime(const DosFields& f) {
    if (f.year < 1980) return (1u << 5 | 1u) << 16;
    const uint32_t year = f.year > 2107 ? 127 : f.year - 1980;
    // Nothing is masked: a day above 31 would spill into the month bits.
    const uint32_t date = year << 9 | f.month << 5 | f.day;
    const uint32_t time = f.hour << 11 | f.minute << 5 | f.second / 2;
    return date << 16 | time;
}

bool IsValidDosDateTime(uint32_t dosDateTime) {
    const DosFields f = SplitDosDateTime(dosDateTime);
    // Split fields can hold month 0 or 15 and second 62; the month must pass before it indexes the
    // table.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.hour > 23 || f.minute > 59 || f.second > 59) return false;
    const uint32_t days = kMonthDays[f.month - 1] + (f.month == 2 && IsLeapYear(f.year) ? 1u : 0u);
    return f.day <= days;
}

}  // namespace lzhf::format
