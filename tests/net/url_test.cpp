#include "net/url.h"
#include "platform/text.h"
#include "support/checks.h"

namespace NTest {
namespace {

std::string Parsed(StringView text)
{
    const auto url = ParseSourceUrl(text);
    if (!url)
        return "refused";
    const String login = url->scheme == UrlScheme::Ftp ? url->user + u"|" + url->password.Get() + u"|" : u"";
    return NPlatform::ToUtf8(login + url->host + u"|" + url->path + u"|") + std::to_string(url->port);
}

TEST(Url, IsSplitByTheGrammar)
{
    const std::pair<StringView, std::string_view> cases[] = {
        {u"http://Host/a/B.iso", "Host|a/B.iso|80"},
        {u"HTTP:\\\\host:8080\\a\\b", "host|a/b|8080"},
        {u"http://host:65537//", "host|/|1"},
        {u"ftp://host/x", "anonymous|@|host|x|21"},
        {u"FtP://me:secret@host:2121//x", "me|secret|host|x|2121"},
        {u"ftp://a:b:c@d@host/x", "a:b|c@d|host|x|21"},
        {u"ftp://a:b:@host/x", "a|b:|host|x|21"},
        {u"ftp://me:p/w@host/x@y", "me|p/w|host|x@y|21"},
        {u"ftp://me@host/x", "anonymous|@|me@host|x|21"},
        {u"ftp://me:@host/x", "refused"},
        {u"http://me:secret@host/x", "refused"},
        {u"http://host", "refused"},
        {u"http://host/", "refused"},
        {u"http:///x", "refused"},
        {u"http://host:/x", "refused"},
        {u"http://host:00000000080/x", "refused"},
        {u"https://host/x", "refused"},
        {u"ftp://me\r\nDELE x:y@host/x", "refused"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Parsed(text), expected) << NPlatform::ToUtf8(text);
}

TEST(Url, AnFtpPathIsDecodedAndAnHttpPathEscaped)
{
    EXPECT_EQ(FtpUrlDecode("a%20b+c%2"), "a b c%2");
    EXPECT_EQ(FtpUrlDecode("%c3%A4%4g%-1%%41#?"), "ä%4g%-1%A#?");
    EXPECT_EQ(EscapeForHttp(u"a b%20ä?c=\t"), "a%20b%20%C3%A4?c=%09");
    EXPECT_EQ(EscapeForHttp(u"h#x[1]{}|\\^`\"<>%zz%4?q#"),
              "h%23x%5B1%5D%7B%7D%7C%5C%5E%60%22%3C%3E%25zz%254?q%23");
    EXPECT_EQ(EscapeForHttp(u"-._~!$&'()*+,;=:@/?%7e"), "-._~!$&'()*+,;=:@/?%7e");
}

} // namespace
} // namespace NTest
