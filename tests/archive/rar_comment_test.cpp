/*
 * Writes RAR archives with a comment in various layouts, opens them and checks the text that the
 * module reports. A comment that cannot be read or is damaged must come back empty, without making
 * the open fail.
 */
#include "support/engine.h"
#include "support/programs.h"
#include "support/rar_writer.h"

using namespace NDVModule;
using enum NTest::RarMethod;

namespace NTest {
namespace {

/// With its terminator.
Path WriteWithComment(const TempFolder& folder, const RarOptions& options)
{
    return WriteRar(folder / "x.rar", {{"item", ToBytes("data")}}, options).front();
}

TEST(RarComment, IsReadInEveryLayoutButTheOldCompressedOne)
{
    using namespace std::literals;
    const Bytes text = ToBytes("grüße, grüße\n");
    // The s suffix keeps the final zero, which a plain literal would lose on its way into a
    // String. The reported comment includes it.
    const String terminated = u"grüße, grüße\n\0"s;
    // In the UTF-16 case the text ends at its first zero, so "rest" must not appear. In the old
    // layout the single byte 0xE9 is read as é.
    const std::pair<std::optional<RarComment>, String> cases[] = {
        {std::nullopt, u""},
        {{{text, Stored}}, terminated},
        {{{text, Lz}}, terminated},
        {{{text, Ppm}}, terminated},
        {{{ToBytes(TextOf(BytesOf(u"日本😀\0rest"sv))), Lz, /*isUtf16=*/true}}, u"日本😀\0"s},
        {{{.text = ToBytes("caf\xE9"), .oldLayout = true}}, u"café\0"s},
        {{{.text = text, .method = Lz, .oldLayout = true}}, u""},
    };
    for (const auto& [comment, expected] : cases) {
        const TempFolder folder;
        EXPECT_EQ(CommentOf(Browse(WriteWithComment(folder, {.comment = comment}))), expected);
    }
}

TEST(RarComment, OfTheOldLayoutIsWhereUnarFindsItAndIsNotUnpacked)
{
    // unar reads only comments of the old layout, and not those that are stored.
    const TempFolder folder;
    const Path file =
        WriteWithComment(folder, {.comment = {{.text = ToBytes("a note"), .method = Lz, .oldLayout = true}}});
    // Another program reads the comment, which proves that the file is well formed and that the
    // empty result below is no accident of the writer.
    EXPECT_THAT(MustRun({"lsar", "-j", file}), testing::HasSubstr(R"("XADComment": "a note")"));
    EXPECT_EQ(CommentOf(Browse(file)), u"");
}

TEST(RarComment, ThatIsDamagedIsLeftOut)
{
    for (const bool oldLayout : {false, true}) {
        const TempFolder folder;
        const Path file =
            WriteWithComment(folder, {.comment = {{.text = ToBytes("note"), .oldLayout = oldLayout}}});
        // Turns "note" into "vote". The length stays right, so only a checksum can give the change
        // away.
        PatchFile(file, TextOf(ReadFile(file)).find("note"), ToBytes("v"));
        EXPECT_EQ(CommentOf(Browse(file)), u"");
    }
}

TEST(RarComment, BehindEncryptedHeadersNeedsThePasswordOnceMore)
{
    // The open itself asks once for each header: the comment's, the item's and the last.
    static constexpr int kAskedByTheOpen = 3;
    struct Host : OpenHost {
        std::optional<String> laterAnswer;

        HRESULT CryptoGetTextPassword(BSTR* text) noexcept override
        {
            // Answers 0 to 2 open the archive, and the fourth request gets the answer under test.
            password.text = password.timesAsked < kAskedByTheOpen ? u"secret" : laterAnswer;
            return password.Give(text);
        }
    };
    const TempFolder folder;
    const Path file = WriteWithComment(
        folder, {.password = u"secret", .encryptHeaders = true, .comment = {{ToBytes("note"), Lz}}});

    for (const auto& answer : std::vector<std::optional<String>>{u"secret", u"wrong", u"", std::nullopt}) {
        const auto host = MakeObject<Host>();
        host->laterAnswer = answer;
        ComPtr<IDVArchiveBase> archive;
        // The open succeeds whatever the fourth answer is; a wrong or refused one costs only the
        // comment.
        ASSERT_EQ(Factory()->OpenArchive(file.u16string().c_str(), archive.Put(), host.Get()), S_OK);
        EXPECT_EQ(host->password.timesAsked, kAskedByTheOpen + 1);
        // c_str() stops at the terminator, so "note" can be compared without it.
        EXPECT_EQ(CommentOf(archive).c_str(), String(answer == u"secret" ? u"note" : u""));
    }
}

} // namespace
} // namespace NTest
