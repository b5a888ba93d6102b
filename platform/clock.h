// The time of day, and its other forms.
#pragma once

#include "tarvolo/types.h"

namespace NPlatform {

struct UnixTime {
    int64_t seconds;
    uint32_t nanoseconds;
};

struct CalendarTime {
    int year;
    int month; ///< From 1.
    int day;   ///< From 1.
    int hour;
    int minute;
    int second;
    int millisecond;
    int secondsEastOfUtc; ///< How far the clock it is read from runs ahead of Greenwich.
};

FILETIME CurrentTime();

UnixTime ToUnixTime(FILETIME time);
FILETIME FromUnixTime(UnixTime time);
CalendarTime ToLocalTime(FILETIME time);
CalendarTime ToUniversalTime(FILETIME time);

} // namespace NPlatform
