#include "platform/console.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "support/checks.h"
#include "support/data.h"
#include "support/servers.h"

#include <csignal>

namespace NTest {
namespace {

using namespace NPlatform;
namespace fs = std::filesystem;

TEST(Text, ConvertsEveryPlaneAndSurvivesWhatIsInvalid)
{
    const std::string text = "aé€😀";
    EXPECT_EQ(FromUtf8(text), u"aé€😀");
    EXPECT_EQ(ToUtf8(u"aé€😀"), text);
    EXPECT_EQ(ToWide(u"aé€😀"), L"aé€😀");
    EXPECT_EQ(FromWide(L"aé€😀"), u"aé€😀");
    EXPECT_EQ(FromAnsi(text), u"aé€😀");
    EXPECT_EQ(FromAnsi("\x80 caf\xE9 \x9F"), u"€ café Ÿ");
    EXPECT_TRUE(EqualsNoCase(u"Überж.CUE", u"üBERЖ.cue"));

    // Overlong, a surrogate, beyond Unicode, cut off.
    for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE2\x82"}) {
        EXPECT_FALSE(IsValidUtf8(bad));
        EXPECT_EQ(ToNativePath(FromNativePath(bad + "\\")), bad + "\\");
    }
    EXPECT_EQ(ToNativePath(String{0xDC2E, 0xDC2F}), "\uFFFD\uFFFD") << "no escape stands for '.' or '/'";
}

TEST(Path, KnowsWhichPathsStayInsideTheirFolder)
{
    for (const StringView inside : {u"a", u"a/b\\c", u"a/../b", u"..a/b..", u"./a//b/"})
        EXPECT_TRUE(StaysInside(inside)) << ToUtf8(inside);
    for (const StringView outside : {u"..", u"a/../../b", u"a\\..\\..\\b", u".//..", u"/a", u"\\a", u"C:a"})
        EXPECT_FALSE(StaysInside(outside)) << ToUtf8(outside);
}

TEST(Error, AFailureIsNeverASuccessAndAlwaysHasAText)
{
    EXPECT_EQ(HResultFromErrorNumber(0), E_FAIL);
    EXPECT_EQ(HResultFromErrorNumber(EFBIG), HRESULT{StatusBits(0x80070070)});
    for (int number = 1; number < 200; ++number)
        EXPECT_FALSE(SystemMessage(HResultFromErrorNumber(number)).empty()) << number;
}

TEST(File, AWriterExcludesEveryoneAndReadersExcludeWriters)
{
    const TempFolder folder;
    const String path = WriteFile(folder / "file", "data").u16string();
    const HRESULT conflict = StatusOf(SystemError::SharingViolation);
    File first;
    File second;

    ASSERT_EQ(first.Open(path), S_OK);
    EXPECT_EQ(second.Open(path), S_OK);
    EXPECT_EQ(second.Open(path, OpenMode::CreateAlways), conflict);
    EXPECT_EQ(fs::file_size(path), 4);
    ASSERT_EQ(first.Open(path, OpenMode::ReadWrite), S_OK);
    EXPECT_EQ(second.Open(path), conflict);
}

TEST(File, TemporaryFilesHaveNoNameAndNeedAPrivateFolder)
{
    const TempFolder folder;
    const MovedTemporaryFolder moved(folder.Get());

    File file;
    EXPECT_EQ(file.CreateTemporary(), S_OK);
    EXPECT_EQ(file.WriteAt(0, ToBytes("data")), S_OK);
    for (const auto& [name, data] : ReadTree(folder.Get()))
        EXPECT_TRUE(name.ends_with('/')) << name;

    fs::permissions(*fs::directory_iterator(folder.Get()), fs::perms::others_all, fs::perm_options::add);
    EXPECT_EQ(file.CreateTemporary(), StatusOf(SystemError::AccessDenied));
}

TEST(File, AnUnnamedFileTakesOnlyAFreeName)
{
    const TempFolder folder;
    const String taken = WriteFile(folder / "taken", "old").u16string();
    const String free = (folder / "free").u16string();
    File file;
    ASSERT_EQ(file.CreateUnnamed(folder.Get().u16string()), S_OK);
    File again;
    ASSERT_EQ(again.Open(file.PathToReopen(), OpenMode::CreateAlways), S_OK)
        << "as the engine opens an image";
    EXPECT_EQ(again.WriteAt(0, ToBytes("new")), S_OK);
    EXPECT_EQ(file.WriteAt(3, ToBytes("er")), S_OK);
    EXPECT_EQ(ReadTree(folder.Get()).size(), 1);

    EXPECT_EQ(file.Link(taken), StatusOf(SystemError::FileExists));
    EXPECT_EQ(file.Link(free), S_OK);
    EXPECT_EQ(TextOf(ReadFile(free)), "newer");
    EXPECT_EQ(TextOf(ReadFile(taken)), "old");

    EXPECT_EQ(RenameFileIfFree(free, taken), StatusOf(SystemError::FileExists));
    EXPECT_EQ(TextOf(ReadFile(taken)), "old");
}

TEST(Console, EveryInterruptAfterTheFirstEndsTheProgramButFirstRemovesWhatItMust)
{
    const TempFolder folder;
    const Path partial = WriteFile(folder / "partial", "");
    const Path told = folder / "told";
    const Path finished = folder / "finished";
    EXPECT_EXIT(
        {
            CatchInterrupts();
            const RemovedIfEnded removal(partial.u16string());
            std::raise(SIGHUP);
            if (WasInterrupted())
                WriteFile(told, "");
            {
                const InterruptsHeld held;
                for (int again = 0; again < 3; ++again)
                    std::raise(SIGINT);
                WriteFile(finished, "");
            }
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_TRUE(fs::exists(told));
    EXPECT_TRUE(fs::exists(finished)) << "a held step runs to its end";
    EXPECT_FALSE(fs::exists(partial));
}

TEST(FileSystem, FindsACompanionInAnotherCaseOnlyWhenItIsTheOnlyOne)
{
    const TempFolder folder;
    WriteTree(folder.Get(), {{"DISC.BIN", {}}, {"two.BIN", {}}, {"TWO.bin", {}}});
    const auto find = [&](const char* name) {
        return Path(FindCompanion((folder / name).u16string())).filename();
    };

    EXPECT_EQ(find("disc.bin"), "DISC.BIN");
    EXPECT_EQ(find("TWO.bin"), "TWO.bin");
    EXPECT_EQ(find("two.bin"), "two.bin");
}

TEST(Xml, ReplacesABadByteAndReadsNoDocumentBeyondItsLimit)
{
    const TempFolder folder;
    const auto textsOf = [&](const std::string& document) {
        WriteFile(folder / "texts.xml", document);
        return ReadXmlChildTexts((folder / "texts.xml").u16string(), "a");
    };

    // Between two Chinese characters, a byte that starts none; then text that grows threefold in UTF-8.
    const std::string euros(4000, '\x80');
    const auto texts =
        textsOf("<?xml version=\"1.0\" encoding=\"GB2312\"?><a><b>\xB2\xD9\xFF\xD7\xF7</b></a>");
    EXPECT_EQ(texts.at("b"), u"操\uFFFD作");
    EXPECT_EQ(textsOf("<?xml version='1.0' encoding='windows-1252'?><a><b>" + euros + "</b></a>").at("b"),
              String(euros.size(), u'€'));

    const std::string room(kLargestXmlFile - 22, ' ');
    EXPECT_EQ(textsOf("<a><b>the most</b></a>" + room).at("b"), u"the most");
    EXPECT_TRUE(textsOf("<a><b>too much</b></a>" + room + " ").empty());
}

TEST(Socket, AConnectionThatTheServerHasDroppedFailsAndRaisesNoSignal)
{
    const Listener listener;
    Socket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port()), S_OK);
    listener.Accept().reset();

    // The first sends may still be taken; the reset that they earn makes the later ones fail.
    const Bytes data(64 * KiB);
    HRESULT status = S_OK;
    for (int attempt = 0; attempt < 100 && Succeeded(status); ++attempt)
        status = socket.Send(data);
    EXPECT_THAT(status,
                testing::AnyOf(StatusOf(SystemError::BrokenPipe), StatusOf(SystemError::ConnectionReset)));
    Bytes byte(1);
    size_t done = 1;
    const HRESULT received = socket.Receive(byte, done);
    EXPECT_TRUE(Failed(received) || done == 0);
}

} // namespace
} // namespace NTest
