/*
 * Reads the headers of RAR volumes from memory and checks that they lead to the right bytes.
 * ReadHeaders opens a reader, which asks a callback for the password, and collects headers until
 * none is left or a call fails. The archives come from the test writer and are first given to unar
 * or 7z, so that a fault of the writer is not taken for one of the reader.
 */
#include "archivelib/rar/header_reader.h"

#include "support/engine.h"
#include "support/programs.h"
#include "support/rar_writer.h"

using namespace NRar;

namespace NTest {
namespace {

HRESULT ReadHeaders(ByteView volume, String password, std::vector<FileHeader>& headers)
{
    CHeaderReader reader(MakeObject<MemoryInStream>(volume).Get(), [&](SecretText<WCHAR>& answer) {
        answer = SecretText<WCHAR>(String(password));
        return S_OK;
    });
    RETURN_IF_FAILED(reader.Open());
    // Next leaves the header empty at the end. New headers are added to those in the vector
    // already, which is not cleared.
    for (std::optional<FileHeader> header;; headers.push_back(*header)) {
        RETURN_IF_FAILED(reader.Next(header));
        if (!header)
            return S_OK;
    }
}

TEST(RarHeaders, LeadToThePartsOfItemsInVolumesAndBehindAStub)
{
    const TempFolder folder;
    const Tree tree{{"a", RandomBytes(2500)}, {"süb/", {}}, {"süb/b", RandomBytes(700, 2)}};
    const auto files = WriteRar(folder / "x.rar", RarItemsOf(tree), {.volumeSize = 1000});
    MustRun({"unar", "-D", "-o", folder / "out", files.front()});
    ASSERT_TRUE(SameTree(ReadTree(folder / "out"), tree));

    Tree found;
    for (const Path& file : files) {
        Bytes volume = RandomBytes(100);
        // A marker with no archive behind it: the search has to go on to the real one.
        Append(volume, kMarker);
        Append(volume, ReadFile(file));
        std::vector<FileHeader> headers;
        ASSERT_EQ(ReadHeaders(volume, u"", headers), S_OK);
        for (const FileHeader& header : headers) {
            // The parts of an item are joined under its name, so a part continues an earlier one
            // exactly if the name is known, and more follow while bytes are missing.
            EXPECT_EQ(header.Has(kFileSplitBefore), found.contains(header.name));
            Append(found[header.name], Slice(volume, header.dataPosition, header.packedSize));
            EXPECT_EQ(header.Has(kFileSplitAfter), found[header.name].size() < header.size);
        }
    }
    EXPECT_TRUE(SameTree(found, {{"a", tree.at("a")}, {"süb", {}}, {"süb\\b", tree.at("süb/b")}}));
}

TEST(RarHeaders, AreDecryptedWithShortAndLongPasswordsAndNotWithAWrongOne)
{
    for (const std::string password :
         {"secret", "a password so long that it fills more than two blocks of the hash"}) {
        const TempFolder folder;
        const String wide(password.begin(), password.end());
        const Path file = WriteRar(folder / "x.rar", {{"a", RandomBytes(100)}, {"b", RandomBytes(5)}},
                                   {.password = wide, .encryptHeaders = true})[0];
        MustRun({"7z", "t", "-p" + password, file});

        std::vector<FileHeader> headers;
        EXPECT_EQ(ReadHeaders(ReadFile(file), u"wrong", headers), S_FALSE);
        // The vector still comes from the failed call, so the count of two also shows that the
        // wrong password added no header.
        EXPECT_EQ(ReadHeaders(ReadFile(file), wide, headers), S_OK);
        ASSERT_EQ(headers.size(), 2u);
        EXPECT_EQ(headers[1].name, "b");
    }
}

} // namespace
} // namespace NTest
