#include "platform/clock.h"

#include <ctime>

namespace NPlatform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kNanosecondsPerTick = 100;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

CalendarTime ToCalendar(FILETIME time, tm* (*convert)(const time_t*, tm*))
{
    const UnixTime since1970 = ToUnixTime(time);
    const time_t seconds = since1970.seconds;
    tm calendar{};
    convert(&seconds, &calendar);
    return {.year = calendar.tm_year + 1900,
            .month = calendar.tm_mon + 1,
            .day = calendar.tm_mday,
            .hour = calendar.tm_hour,
            .minute = calendar.tm_min,
            .second = calendar.tm_sec,
            .millisecond = static_cast<int>(since1970.nanoseconds / 1'000'000),
            .secondsEastOfUtc = static_cast<int>(calendar.tm_gmtoff)};
}

} // namespace

FILETIME CurrentTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FromUnixTime({now.tv_sec, static_cast<uint32_t>(now.tv_nsec)});
}

UnixTime ToUnixTime(FILETIME time)
{
    return {static_cast<int64_t>(time.Ticks() / kTicksPerSecond) - kSecondsFrom1601To1970,
            static_cast<uint32_t>(time.Ticks() % kTicksPerSecond) * kNanosecondsPerTick};
}

FILETIME FromUnixTime(UnixTime time)
{
    if (time.seconds < -kSecondsFrom1601To1970)
        return {};
    const uint64_t seconds = static_cast<uint64_t>(time.seconds) + kSecondsFrom1601To1970;
    return FILETIME::FromTicks(seconds * kTicksPerSecond + time.nanoseconds / kNanosecondsPerTick);
}

CalendarTime ToLocalTime(FILETIME time)
{
    return ToCalendar(time, localtime_r);
}

CalendarTime ToUniversalTime(FILETIME time)
{
    return ToCalendar(time, gmtime_r);
}

} // namespace NPlatform
