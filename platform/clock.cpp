#include "platform/clock.h"

#include <ctime>

namespace NPlatform {
namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint32_t kNanosecondsPerTick = 100;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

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
    const UnixTime since1970 = ToUnixTime(time);
    const time_t seconds = since1970.seconds;
    tm local{};
    localtime_r(&seconds, &local);
    return {.year = local.tm_year + 1900,
            .month = local.tm_mon + 1,
            .day = local.tm_mday,
            .hour = local.tm_hour,
            .minute = local.tm_min,
            .second = local.tm_sec,
            .millisecond = static_cast<int>(since1970.nanoseconds / 1'000'000)};
}

} // namespace NPlatform
