#include "cdimage/isowriter/records.h"

#include "platform/clock.h"
#include "platform/text.h"

namespace NISO {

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
    const NPlatform::CalendarTime local = NPlatform::ToLocalTime(time);
    const auto byte = [](int value) { return static_cast<uint8_t>(value); };
    return {byte(local.year - 1900), byte(local.month),  byte(local.day),
            byte(local.hour),        byte(local.minute), byte(local.second)};
}

VolumeDate FileTimeToVolumeDate(FILETIME time)
{
    const NPlatform::CalendarTime local = NPlatform::ToLocalTime(time);
    constexpr int kHundredths = 0;
    VolumeDate date{};
    auto digit = date.begin();
    for (const int pair : {local.year / 100 % 100, local.year % 100, local.month, local.day, local.hour,
                           local.minute, local.second, kHundredths}) {
        *digit++ = '0' + pair / 10;
        *digit++ = '0' + pair % 10;
    }
    return date;
}

} // namespace NISO
