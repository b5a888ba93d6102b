#include "remote_file.h"

#include <limits>

using testing::ElementsAre;
using testing::HasSubstr;

namespace NTest {
namespace {

std::string Response(int code, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(code) + " Text\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string RangeHeader(uint64_t first, uint64_t last, uint64_t total = kTotal)
{
    return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(total) + "\r\n";
}

std::string Partial(uint64_t first, uint64_t last = kTotal - 1)
{
    return Response(206, RangeHeader(first, last), ContentFrom(first, last - first + 1));
}

/// What a server sends in place of the right response.
struct Lie {
    std::string_view name;
    std::string response;
    HRESULT status;
};

/// Serves `g_content` under any name, in ranges of at most `longestRange` bytes.
class HttpServer {
public:
    Transcript requests;
    std::atomic<const Lie*> lie = nullptr;
    std::atomic<uint64_t> longestRange = kTotal;

    std::string Url(const std::string& path = "disc.iso") const
    {
        return "http://" + server_.Address() + "/" + path;
    }

private:
    void Serve(const Peer& peer)
    {
        requests.Add("connection");
        std::string request;
        for (std::string line; !(line = peer.ReadLine()).empty();) {
            request += line;
            if (line != "\r\n")
                continue;
            requests.Add(request);
            if (const Lie* told = lie) {
                if (peer.Send(told->response) && told->status == kTimedOut)
                    peer.WaitUntilGone();
                return;
            }
            const std::string range = request.substr(request.find("bytes=") + 6);
            size_t dash = 0;
            const uint64_t first = std::stoull(range, &dash);
            const std::string last = range.substr(dash + 1, range.find('\r') - dash - 1);
            const uint64_t asked = last.empty() ? kTotal - 1 : std::stoull(last);
            peer.Send(Partial(first, std::min<uint64_t>({asked, first + longestRange - 1, kTotal - 1})));
            request.clear();
        }
    }

    ScriptedServer server_{[this](const Peer& peer) { Serve(peer); }};
};

TEST(Http, AsksForWhatEachReadNeedsAndForMoreWhileTheReadsGoOnInOrder)
{
    HttpServer server;
    RemoteFile file;
    ASSERT_EQ(file.Open(server.Url("a b/disc.iso")), S_OK);
    const std::string referer = "Referer: " + server.Url("a%20b/") + "\r\n";
    EXPECT_THAT(server.requests.Take(),
                ElementsAre("connection", HasSubstr("User-Agent: Net (Tarvolo)\r\n" + referer +
                                                    "Accept:*/*\r\nRange: bytes=0-0\r\n\r\n")));

    for (uint64_t offset = 50'000; offset < kTotal + 10'000; offset += 3000)
        EXPECT_EQ(file.Read(offset, 3000), S_OK);
    EXPECT_THAT(server.requests.Take(),
                ElementsAre("GET /a%20b/disc.iso HTTP/1.1\r\nHost:127.0.0.1\r\nUser-Agent: Net (Tarvolo)\r\n"
                            "Accept:*/*\r\nConnection:Keep-Alive\r\nPragma: no-cache\r\n" +
                                referer + "Range: bytes=50000-52999\r\n\r\n",
                            HasSubstr("bytes=53000-58999\r"), HasSubstr("bytes=59000-70999\r"),
                            HasSubstr("bytes=71000-94999\r"), HasSubstr("bytes=95000-99999\r")));

    for (const auto& [offset, size] : {std::pair{100, 100}, {60'000, 5000}, {150, 100}, {0, 0}, {0, 100'000}})
        EXPECT_EQ(file.Read(offset, size), S_OK);
    EXPECT_THAT(server.requests.Take(),
                ElementsAre(HasSubstr("bytes=100-199\r"), HasSubstr("bytes=200-399\r"),
                            HasSubstr("bytes=0-99\r"), HasSubstr("bytes=250-49999\r")));
}

TEST(Http, RangesEndInsideTheFileHoweverLargeTheServerSaysItIs)
{
    constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
    Transcript ranges;
    const ScriptedServer server([&](const Peer& peer) {
        std::string request;
        for (std::string line; !(line = peer.ReadLine()).empty();) {
            request += line;
            if (line != "\r\n")
                continue;
            const std::string range = request.substr(request.find("bytes=") + 6);
            request.clear();
            ranges.Add(range.substr(0, range.find('\r')));
            size_t dash = 0;
            const uint64_t first = std::stoull(range, &dash);
            const uint64_t last = std::stoull(range.substr(dash + 1));
            if (last < first || last >= kLargest ||
                !peer.Send(
                    Response(206, RangeHeader(first, last, kLargest), std::string(last - first + 1, 'x'))))
                return;
        }
    });
    CHttpClient client;
    ASSERT_EQ(
        client.HttpOpen(*ParseSourceUrl(NPlatform::FromUtf8("http://" + server.Address() + "/disc.iso"))),
        S_OK);
    // The second read goes on from the first, so it asks for twice as much, which the file has no room for.
    Bytes buffer(30);
    size_t done = 0;
    EXPECT_EQ(client.HttpReadAt(kLargest - 40, buffer, done), S_OK);
    EXPECT_EQ(client.HttpReadAt(kLargest - 10, MutableByteView(buffer).first(5), done), S_OK);
    EXPECT_EQ(done, 5);
    const std::string end = std::to_string(kLargest - 1);
    EXPECT_THAT(ranges.Take(),
                ElementsAre("0-0", std::to_string(kLargest - 40) + "-" + std::to_string(kLargest - 11),
                            std::to_string(kLargest - 10) + "-" + end));
}

TEST(Http, AsksAgainWhenTheServerLimitsItsRanges)
{
    HttpServer server;
    server.longestRange = 30'000;
    RemoteFile file;
    ASSERT_EQ(file.Open(server.Url()), S_OK);
    EXPECT_EQ(file.Read(0, kTotal), S_OK);
}

TEST(Http, TheProbeTellsWhyAFileCannotBeUsed)
{
    const Lie lies[] = {
        {"no ranges", Response(200, "", ContentFrom(0)), ERR_NET_SERVER_NOT_SUPPORT},
        {"missing", Response(404, "", "Sorry"), ERR_NET_FILE_NOT_FOUND},
        {"broken", Response(500, "", ""), ERR_NET_URL_NOT_SUPPORT},
        {"no range", Response(206, "", "x"), ERR_NET_GET_FILE_SIZE_FAILD},
        {"no length", Response(206, "Content-Range: bytes 0-0/*\r\n", "x"), ERR_NET_GET_FILE_SIZE_FAILD},
        {"empty", Response(206, RangeHeader(0, 0, 0), "x"), ERR_NET_GET_FILE_SIZE_FAILD},
        {"hangs up", "", ERR_NET_URL_CONNECT_FALID},
        {"leads in a circle", Response(302, "Location: /disc.iso\r\n", ""), ERR_NET_URL_CONNECT_FALID},
        {"leads to a local file", Response(302, "Location: file:///etc/passwd\r\n", ""),
         ERR_NET_URL_CONNECT_FALID},
    };
    HttpServer server;
    for (const Lie& lie : lies) {
        server.lie = &lie;
        EXPECT_EQ(RemoteFile().Open(server.Url()), lie.status) << lie.name;
    }
    server.lie = nullptr;
    EXPECT_EQ(RemoteFile().Open(server.Url().insert(7, "elsewhere@")), ERR_NET_URL_CONNECT_FALID);
    const std::string closedPort = std::to_string(Listener().Port());
    EXPECT_EQ(RemoteFile().Open("http://127.0.0.1:" + closedPort + "/x"), ERR_NET_URL_CONNECT_FALID);
}

TEST(Http, LearnsALargeSizeAndTheTime)
{
    const Lie large{
        .response = Response(
            206, RangeHeader(0, 0, 5 * GiB) + "Last-Modified: Sun, 13 Sep 2020 12:26:40 GMT\r\n", "x")};
    HttpServer server;
    server.lie = &large;
    CHttpClient client;
    ASSERT_EQ(client.HttpOpen(*ParseSourceUrl(NPlatform::FromUtf8(server.Url()))), S_OK);
    EXPECT_EQ(client.Size(), 5 * GiB);
    EXPECT_EQ(client.LastModified(), kSomeTime);
}

TEST(Http, FollowsRedirectsToHttpOnly)
{
    HttpServer target;
    const Lie toHttp{.response = Response(302, "Location: " + target.Url() + "\r\n", "Moved")};
    const Lie toFtp{.response = Response(302, "Location: ftp" + target.Url().substr(4) + "\r\n", "")};
    HttpServer server;
    server.lie = &toHttp;
    RemoteFile file;
    ASSERT_EQ(file.Open(server.Url()), S_OK);
    EXPECT_EQ(file.Read(500, 1000), S_OK);

    server.lie = &toFtp;
    EXPECT_EQ(file.Read(0, 100), E_FAIL);
}

TEST(Http, AWrongAnswerFailsTheReadAndTheNextOneAsksAfresh)
{
    const std::string junk(kTotal - 500, 'x');
    const std::string cutOff = Partial(500).substr(0, 400);
    const Lie lies[] = {
        {"the whole file", Response(200, "", ContentFrom(0)), ERR_NET_SERVER_NOT_SUPPORT},
        {"an error page", Response(503, RangeHeader(500, kTotal - 1), junk), ERR_NET_URL_NOT_SUPPORT},
        {"another offset", Partial(0), ERR_NET_SERVER_NOT_SUPPORT},
        {"no offset", Response(206, "", junk), ERR_NET_SERVER_NOT_SUPPORT},
        {"another file", Response(206, RangeHeader(500, kTotal - 1, kTotal + 1), junk),
         ERR_NET_SERVER_NOT_SUPPORT},
        {"the whole file as a range", Response(206, RangeHeader(500, kTotal - 1), ContentFrom(0)),
         ERR_NET_SERVER_NOT_SUPPORT},
        {"hangs up at once", "", kHungUp},
        {"hangs up in the body", cutOff, E_FAIL},
        {"stalls at once", "", kTimedOut},
        {"stalls in the body", cutOff, kTimedOut},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        HttpServer server;
        RemoteFile file;
        ASSERT_EQ(file.Open(server.Url()), S_OK);
        server.lie = &lie;
        EXPECT_EQ(file.ReadExpecting(lie.status, 500, 1000), lie.status);
        server.lie = nullptr;
        EXPECT_EQ(file.Read(500, 1000), S_OK);
    }
}

} // namespace
} // namespace NTest
