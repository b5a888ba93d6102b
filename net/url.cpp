#include "net/url.h"

#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <locale>

namespace {

constexpr StringView kHttpScheme = u"http://";
constexpr StringView kFtpScheme = u"ftp://";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kFtpPort = 21;
constexpr size_t kMostPortDigits = 10;
constexpr size_t kNone = StringView::npos;
constexpr int kHexadecimal = 16;
constexpr size_t kEscapeDigits = 2;

/// What follows the scheme and the credentials.
struct Location {
    StringView host;
    StringView port;
    StringView path;
};

std::optional<Location> MatchLocation(StringView text)
{
    const size_t hostEnd = text.find_first_of(u"/:");
    if (hostEnd == 0 || hostEnd == kNone)
        return std::nullopt;
    Location location{.host = text.substr(0, hostEnd)};
    text.remove_prefix(hostEnd);

    if (text.starts_with(':')) {
        text.remove_prefix(1);
        location.port = text.substr(0, text.find_first_not_of(u"0123456789"));
        if (location.port.empty())
            return std::nullopt;
        text.remove_prefix(location.port.size());
    }
    if (text.size() < 2 || !text.starts_with('/'))
        return std::nullopt;
    location.path = text.substr(std::min(text.find_first_not_of('/'), text.size() - 1));
    return location;
}

/// Takes "user:password@" off the front, if it is there and a location follows it.
void TakeCredentials(StringView& text, SourceUrl& url)
{
    size_t at = text.rfind('@');
    while (at != kNone && !MatchLocation(text.substr(at + 1)))
        at = text.substr(0, at).rfind('@');
    if (at == kNone || at == 0)
        return;
    // Neither the user nor the password may be empty.
    const size_t colon = text.substr(0, at - 1).rfind(':');
    if (colon == kNone || colon == 0)
        return;
    url.user = text.substr(0, colon);
    url.password = SecretText(String(text.substr(colon + 1, at - colon - 1)));
    text.remove_prefix(at + 1);
}

/// The low 16 bits of the number.
uint16_t PortOf(StringView digits)
{
    uint16_t port = 0;
    for (const WCHAR digit : digits)
        port = static_cast<uint16_t>(port * 10 + (digit - '0'));
    return port;
}

SecretText<WCHAR> WithForwardSlashes(StringView text)
{
    String copy(text);
    std::ranges::replace(copy, u'\\', u'/');
    return SecretText(std::move(copy));
}

/// The byte that "%XX" at the index stands for.
std::optional<uint8_t> EscapedByteAt(std::string_view text, size_t index)
{
    const std::string_view digits = text.substr(index + 1, kEscapeDigits);
    uint8_t byte = 0;
    if (text[index] != '%' || digits.size() != kEscapeDigits ||
        std::from_chars(digits.begin(), digits.end(), byte, kHexadecimal).ptr != digits.end())
        return std::nullopt;
    return byte;
}

std::string Unescape(std::string_view text, bool plusIsBlank)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (const auto byte = EscapedByteAt(text, index)) {
            decoded += static_cast<char>(*byte);
            index += kEscapeDigits;
        } else {
            decoded += plusIsBlank && text[index] == '+' ? ' ' : text[index];
        }
    }
    return decoded;
}

} // namespace

bool IsSourceUrl(StringView path)
{
    return NPlatform::StartsWithNoCase(path, kHttpScheme) || NPlatform::StartsWithNoCase(path, kFtpScheme);
}

bool IsSecureUrl(StringView path)
{
    return NPlatform::StartsWithNoCase(path, u"https://") || NPlatform::StartsWithNoCase(path, u"ftps://");
}

std::optional<SourceUrl> ParseSourceUrl(StringView text)
{
    const SecretText<WCHAR> whole = WithForwardSlashes(text);
    StringView rest = whole.View();
    if (!IsSourceUrl(rest) || rest.find_first_of(u"\r\n") != kNone)
        return std::nullopt;

    SourceUrl url{};
    if (NPlatform::StartsWithNoCase(rest, kHttpScheme)) {
        url.scheme = UrlScheme::Http;
        url.port = kHttpPort;
        url.folder = rest.substr(0, rest.rfind('/') + 1);
        rest.remove_prefix(kHttpScheme.size());
    } else {
        url.scheme = UrlScheme::Ftp;
        url.port = kFtpPort;
        rest.remove_prefix(kFtpScheme.size());
        TakeCredentials(rest, url);
    }

    const auto location = MatchLocation(rest);
    if (!location || location->port.size() > kMostPortDigits)
        return std::nullopt;
    url.host = location->host;
    if (!location->port.empty())
        url.port = PortOf(location->port);
    url.path = location->path;
    return url;
}

std::string FtpUrlDecode(std::string_view path)
{
    return Unescape(path, /*plusIsBlank=*/true);
}

std::string DecodeCredential(std::string_view text)
{
    return Unescape(text, /*plusIsBlank=*/false);
}

std::string EscapeForHttp(StringView text)
{
    // Besides letters and digits, what a path or a query may hold as it is. The first '?' begins the query,
    // as in any URL; a '#' stays part of the name, for a fragment would never reach the server.
    constexpr std::string_view kAsItIs = "-._~!$&'()*+,;=:@/?";
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    const std::string bytes = NPlatform::ToUtf8(text);
    std::string escaped;
    for (size_t index = 0; index < bytes.size(); ++index) {
        const auto byte = static_cast<uint8_t>(bytes[index]);
        const bool isAsItIs = std::isalnum(static_cast<char>(byte), std::locale::classic()) ||
                              kAsItIs.find(static_cast<char>(byte)) != kNone ||
                              EscapedByteAt(bytes, index).has_value();
        if (isAsItIs)
            escaped += static_cast<char>(byte);
        else
            escaped += {'%', kDigits[byte / kHexadecimal], kDigits[byte % kHexadecimal]};
    }
    return escaped;
}
