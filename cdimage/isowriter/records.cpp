#include "cdimage/isowriter/records.h"

#include "platform/clock.h"
#include "platform/text.h"

namespace NISO {
namespace {

constexpr int kSecondsPerQuarterHour = 15 * 60;
// A date says how far its clock runs ahead of Greenwich in quarter hours, from 12 hours behind to 13 ahead.
constexpr int kFurthestWest = -48;
constexpr int kFurthestEast = 52;

int OffsetInQuarterHours(const NPlatform::CalendarTime& time)
{
    return time.secondsEastOfUtc / kSecondsPerQuarterHour;
}

/// The local time, unless its offset has no place in a date: then the time at Greenwich, which is the same
/// instant.
NPlatform::CalendarTime IsoCalendarTime(FILETIME time)
{
    const NPlatform::CalendarTime local = NPlatform::ToLocalTime(time);
    const int offset = OffsetInQuarterHours(local);
    const bool fits = local.secondsEastOfUtc % kSecondsPerQuarterHour == 0 && offset >= kFurthestWest &&
                      offset <= kFurthestEast;
    return fits ? local : NPlatform::ToUniversalTime(time);
}

} // namespace

Bytes EncodeIsoText(StringView text, Hierarchy hierarchy)
{
    Bytes encoded;
    if (hierarchy == Hierarchy::Iso)
        Append(encoded, NPlatform::ToAnsi(text));
    else
        Append(encoded, std::vector<Be16>(text.begin(), text.end()));
    return encoded;
}

RecordingDate FileTimeToIsoDate(FILETIME time)
{
    // A record counts its years from 1900 in one byte. A time outside them becomes the nearest that it holds.
    constexpr int kFirstYear = 1900;
    constexpr int kLastYear = kFirstYear + 255;
    const NPlatform::CalendarTime local = IsoCalendarTime(time);
    const auto offset = static_cast<int8_t>(OffsetInQuarterHours(local));
    if (local.year < kFirstYear)
        return {0, 1, 1, 0, 0, 0, offset};
    if (local.year > kLastYear)
        return {kLastYear - kFirstYear, 12, 31, 23, 59, 59, offset};
    const auto byte = [](int value) { return static_cast<uint8_t>(value); };
    return {byte(local.year - kFirstYear),
            byte(local.month),
            byte(local.day),
            byte(local.hour),
            byte(local.minute),
            byte(local.second),
            offset};
}

VolumeDate FileTimeToVolumeDate(FILETIME time)
{
    const NPlatform::CalendarTime local = IsoCalendarTime(time);
    constexpr int kHundredths = 0;
    VolumeDate date{};
    auto digit = date.begin();
    for (const int pair : {local.year / 100 % 100, local.year % 100, local.month, local.day, local.hour,
                           local.minute, local.second, kHundredths}) {
        *digit++ = '0' + pair / 10;
        *digit++ = '0' + pair % 10;
    }
    *digit = static_cast<uint8_t>(OffsetInQuarterHours(local));
    return date;
}

} // namespace NISO
