#include "remote_file.h"

using testing::ElementsAre;

namespace NTest {
namespace {

const std::string kHangUp = "hang up";
const std::string kStall = "stall";

/// What a server does in place of the right answer to a command. "greeting" and "data" count as commands.
struct Lie {
    std::string verb;
    std::string reply;
    HRESULT status;
};

/// Serves `g_content` under any name. It sends its replies byte by byte.
class FtpServer {
public:
    Transcript commands;
    std::atomic<const Lie*> lie = nullptr;

    std::string Url(const std::string& path = "disc.iso") const
    {
        return "ftp://me:secret@" + server_.Address() + "/" + path;
    }

private:
    struct Session {
        const Peer& control;
        std::optional<Listener> passive;
        uint64_t restart = 0;
    };

    void Serve(const Peer& control)
    {
        Session session{control};
        bool goesOn = Reply(control, "greeting", "120 Soon\r\n220-Hello\r\n221 is no end\r\n220");
        for (std::string line; goesOn && !(line = control.ReadLine()).empty();) {
            const std::string command = line.substr(0, line.rfind("\r\n"));
            commands.Add(command);
            goesOn = Answer(session, command.substr(0, 4), command.substr(4));
        }
    }

    bool Answer(Session& session, const std::string& verb, const std::string& argument)
    {
        std::map<std::string, std::string> replies{{"USER", "331 Password"},
                                                   {"PASS", "230-Welcome\r\n230 In"},
                                                   {"TYPE", "200 Binary"},
                                                   {"SIZE", "213 " + std::to_string(kTotal)},
                                                   {"MDTM", "213 20200913122640.123"},
                                                   {"REST", "350 Restarting"},
                                                   {"RETR", "150 Sending"}};
        if (verb == "REST")
            session.restart = std::stoull(argument);
        if (verb == "PASV") {
            const uint16_t port = session.passive.emplace().Port();
            replies[verb] = "227 Passive (192,0,2,1," + std::to_string(port / 256) + "," +
                            std::to_string(port % 256) + ")";
        }
        const bool sends = verb == "RETR" && !LieAbout(verb);
        return Reply(session.control, verb, replies[verb]) && (!sends || Transfer(session));
    }

    bool Transfer(Session& session)
    {
        const Lie* told = LieAbout("data");
        if (const auto data = session.passive->Accept()) {
            data->Send(ContentFrom(session.restart, told ? 100 : kTotal));
            if (told && told->reply == kStall)
                data->WaitUntilGone();
        }
        return Reply(session.control, "end", "426 Cut short");
    }

    bool Reply(const Peer& control, const std::string& verb, const std::string& truth) const
    {
        const Lie* told = LieAbout(verb);
        const std::string& reply = told ? told->reply : truth;
        if (reply == kStall)
            control.WaitUntilGone();
        return reply != kStall && reply != kHangUp && std::ranges::all_of(reply + "\r\n", [&](char letter) {
                   return control.Send({&letter, 1});
               });
    }

    const Lie* LieAbout(const std::string& verb) const
    {
        const Lie* told = lie;
        return told && told->verb == verb ? told : nullptr;
    }

    ScriptedServer server_{[this](const Peer& peer) { Serve(peer); }};
};

TEST(Ftp, StartsOneTransferForReadsInOrderAndNoneForWhatItHas)
{
    FtpServer server;
    RemoteFile file;
    ASSERT_EQ(file.Open(server.Url("a%20b+c")), S_OK);
    EXPECT_THAT(server.commands.Take(),
                ElementsAre("USER me", "PASS secret", "TYPE I", "SIZE a b c", "MDTM a b c", "REST 10"));

    for (uint64_t offset = 50'000; offset < kTotal + 10'000; offset += 3000)
        EXPECT_EQ(file.Read(offset, 3000), S_OK);
    EXPECT_EQ(file.Read(49'000, 5000), S_OK);
    EXPECT_THAT(server.commands.Take(), ElementsAre("TYPE I", "REST 50000", "PASV", "RETR a b c", //
                                                    "TYPE I", "REST 49000", "PASV", "RETR a b c"));
}

TEST(Ftp, LearnsTheTime)
{
    FtpServer server;
    CFtpClient client;
    ASSERT_EQ(client.FtpOpen(*ParseSourceUrl(NPlatform::FromUtf8(server.Url()))), S_OK);
    EXPECT_EQ(client.LastModified(), kSomeTime);
}

TEST(Ftp, TheOpenGoesByTheCodesOfTheReplies)
{
    const std::pair<Lie, int> liesAndPasswordsSent[] = {
        {{"greeting", "421 Busy", ERR_NET_URL_CONNECT_FALID}, 0},
        {{"greeting", "SSH-2.0", ERR_NET_URL_CONNECT_FALID}, 0},
        {{"USER", "230 In", S_OK}, 0},
        {{"USER", "530 Not you", ERR_NET_FTP_PASSWORD_ERROR}, 0},
        {{"PASS", "530 Wrong", ERR_NET_FTP_PASSWORD_ERROR}, 4},
        {{"PASS", kHangUp, ERR_NET_URL_CONNECT_FALID}, 1},
        // A file that is missing has no time either; this one's is told.
        {{"SIZE", "550 Not in this mode", ERR_NET_GET_FILE_SIZE_FAILD}, 1},
        {{"SIZE", "502 Unknown", ERR_NET_GET_FILE_SIZE_FAILD}, 1},
        {{"SIZE", "213 0", ERR_NET_GET_FILE_SIZE_FAILD}, 1},
        {{"MDTM", "502 Unknown", S_OK}, 1},
        {{"REST", "502 Unknown", ERR_NET_SERVER_NOT_SUPPORT}, 1},
    };
    FtpServer server;
    for (const auto& [lie, passwords] : liesAndPasswordsSent) {
        SCOPED_TRACE(lie.verb + " " + lie.reply);
        server.lie = &lie;
        EXPECT_EQ(RemoteFile().Open(server.Url()), lie.status);
        EXPECT_EQ(std::ranges::count(server.commands.Take(), "PASS secret"), passwords);
    }
}

TEST(Ftp, TheUserAndThePasswordAreDecodedFromTheirEscapes)
{
    FtpServer server;
    const std::string location = server.Url().substr(server.Url().find('@'));
    ASSERT_EQ(RemoteFile().Open("ftp://m%65:p%3Aw%40%2F+%x" + location), S_OK);
    EXPECT_THAT(server.commands.Take(), testing::IsSupersetOf({"USER me", "PASS p:w@/+%x"}));
    ASSERT_EQ(RemoteFile().Open("ftp://me:se@cr:et" + location), S_OK);
    EXPECT_THAT(server.commands.Take(), testing::IsSupersetOf({"USER me:se@cr", "PASS et"}));
}

TEST(Ftp, APathOrALoginCannotSmuggleInACommand)
{
    FtpServer server;
    const std::string location = server.Url().substr(server.Url().find('@'));
    for (const char* path : {"x%0D%0ADELE+y", "x%0ay", "x%00y"})
        EXPECT_EQ(RemoteFile().Open(server.Url(path)), ERR_NET_URL_NOT_SUPPORT) << path;
    for (const char* login : {"me:a%0D%0ADELE x", "me%0ADELE x:secret", "me:x%00"})
        EXPECT_EQ(RemoteFile().Open("ftp://" + std::string(login) + location), ERR_NET_URL_NOT_SUPPORT)
            << login;
    EXPECT_THAT(server.commands.Take(), testing::IsEmpty());
}

TEST(Ftp, AWrongAnswerFailsTheReadAndTheNextOneAsksAfresh)
{
    const Lie lies[] = {
        {"TYPE", "504 Text only", ERR_NET_URL_CONNECT_FALID},
        {"TYPE", "421 Closing", kHungUp},
        {"REST", "501 Not now", ERR_NET_SERVER_NOT_SUPPORT},
        {"REST", kHangUp, kHungUp},
        {"PASV", "425 No port (1,2,3,4,5,6)", ERR_NET_URL_CONNECT_FALID},
        {"PASV", "227 Passive", ERR_NET_URL_CONNECT_FALID},
        {"PASV", "227 Passive (1,2,3,4,256,6)", ERR_NET_URL_CONNECT_FALID},
        {"PASV", "227-Passive", kTimedOut},
        {"RETR", "550 Gone", ERR_NET_FILE_NOT_FOUND},
        {"RETR", "451 Error", ERR_NET_URL_CONNECT_FALID},
        {"RETR", kStall, kTimedOut},
        {"data", kHangUp, E_FAIL},
        {"data", kStall, kTimedOut},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.verb + " " + lie.reply);
        FtpServer server;
        RemoteFile file;
        ASSERT_EQ(file.Open(server.Url()), S_OK);
        ASSERT_EQ(file.Read(0, 100), S_OK);
        server.lie = &lie;
        EXPECT_EQ(file.ReadExpecting(lie.status, 500, 1000), lie.status);
        server.lie = nullptr;
        EXPECT_EQ(file.Read(500, 1000), S_OK);
    }
}

TEST(Ftp, LogsInAgainWhenTheServerHasClosedAnIdleConnection)
{
    const Lie hangsUp{"end", kHangUp};
    FtpServer server;
    server.lie = &hangsUp;
    RemoteFile file;
    ASSERT_EQ(file.Open(server.Url()), S_OK);
    EXPECT_EQ(file.Read(500, 100), S_OK);
    EXPECT_EQ(file.Read(0, 100), S_OK);
}

TEST(FtpReply, IsTakenWholeFromOnePacketAndRefusedWhenEndless)
{
    FtpReplyParser parser;
    parser.Add("150-a\r\n150-b\r\n 150 c\r\n150 d\r\n226 e\n220-");
    std::optional<FtpReply> reply;
    for (const char* text : {"a\r\n150-b\r\n 150 c\r\n150 d", "e"}) {
        ASSERT_EQ(parser.Take(reply), S_OK);
        EXPECT_EQ(reply.value().text, text);
    }
    EXPECT_EQ(parser.Take(reply), S_OK);
    EXPECT_FALSE(reply);
    parser.Add(std::string(1 * MiB, '\n'));
    EXPECT_EQ(parser.Take(reply), E_FAIL);
}

} // namespace
} // namespace NTest
