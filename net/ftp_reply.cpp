#include "net/ftp_reply.h"

#include "net/text_reader.h"
#include "platform/clock.h"

#include <chrono>

namespace {

constexpr size_t kCodeLength = 3;
constexpr uint32_t kLowestCode = 100;
/// Far more than any banner; a server that never ends its reply must not fill the memory.
constexpr size_t kLongestReply = 64 * KiB;

std::string_view WithoutLineEnd(std::string_view line)
{
    return line.substr(0, line.find_last_not_of("\r\n") + 1);
}

} // namespace

std::optional<uint32_t> FtpReplyCode(std::string_view line)
{
    uint32_t code = 0;
    TextReader text(line);
    const bool isCode = !text.Take(" ") && text.TakeNumber(code, kCodeLength) && code >= kLowestCode &&
                        (text.AtEnd() || text.Take(" ") || text.Take("-"));
    return isCode ? std::optional(code) : std::nullopt;
}

HRESULT FtpReplyParser::Take(std::optional<FtpReply>& reply)
{
    reply.reset();
    const std::string_view pending = pending_;
    for (size_t end; (end = pending.find('\n', lineStart_)) != pending.npos; lineStart_ = end + 1) {
        const std::string_view line = WithoutLineEnd(pending.substr(lineStart_, end - lineStart_));
        const auto code = FtpReplyCode(line);
        if (!code && lineStart_ == 0)
            return E_FAIL;
        if (code && line.starts_with(pending.substr(0, kCodeLength)) &&
            !line.substr(kCodeLength).starts_with('-')) {
            const std::string_view whole = WithoutLineEnd(pending.substr(0, end));
            reply = {*code, std::string(whole.substr(std::min(kCodeLength + 1, whole.size())))};
            pending_.erase(0, end + 1);
            lineStart_ = 0;
            return S_OK;
        }
    }
    return pending.size() <= kLongestReply ? S_OK : E_FAIL;
}

std::optional<uint16_t> ParsePassivePort(std::string_view text)
{
    TextReader numbers(text.substr(std::min(text.find('('), text.size())));
    if (!numbers.Take("("))
        return std::nullopt;
    std::array<uint8_t, 6> bytes{};
    for (uint8_t& byte : bytes) {
        if (!numbers.TakeNumber(byte) || !(&byte == &bytes.back() || numbers.Take(",")))
            return std::nullopt;
    }
    const auto [h1, h2, h3, h4, p1, p2] = bytes;
    return static_cast<uint16_t>(p1 << 8 | p2);
}

std::optional<FILETIME> ParseFtpTime(std::string_view text)
{
    using namespace std::chrono;
    TextReader digits(text);
    uint16_t yyyy = 0, mm = 0, dd = 0, hour = 0, minute = 0, second = 0;
    if (!digits.TakeNumber(yyyy, 4) || !digits.TakeNumber(mm, 2) || !digits.TakeNumber(dd, 2) ||
        !digits.TakeNumber(hour, 2) || !digits.TakeNumber(minute, 2) || !digits.TakeNumber(second, 2))
        return std::nullopt;
    const year_month_day date{year(yyyy), month(mm), day(dd)};
    if (!date.ok())
        return std::nullopt;
    const sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return NPlatform::FromUnixTime({time.time_since_epoch().count(), 0});
}
