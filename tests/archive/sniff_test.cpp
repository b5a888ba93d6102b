/*
 * Tests how the kind of an archive is told from a file's bytes, and which capabilities follow from
 * its name or contents. Both tests are tables: each row is written to a temporary file and judged
 * twice, first shallowly and then deeply.
 */
#include "archive/sniff.h"

#include "archive/descriptor.h"
#include "support/archives.h"
#include "support/program_stub.h"

using namespace NDV7Z;
using namespace std::string_literals;

namespace NTest {
namespace {

const std::string kRar = "Rar!\x1A\x07\0"s;
const std::string kSevenZip = "7z\xBC\xAF\x27\x1C";
// The escape \xDE ends before the N, which is no hexadecimal digit. A signature followed by a
// letter from A to F would need its literal split there.
const std::string kNsis = "\xEF\xBE\xAD\xDENullsoftInst";
const std::string kPadding(1000, '.');

TEST(Sniffing, TellsTheKindByItsSignature)
{
    using enum ArchiveKind;
    const struct {
        const char* what;
        std::string file;
        ArchiveKind shallow;
        // A row with one kind expects it from both passes. "The first of two" gives two: behind
        // 1000 other bytes the shallow pass finds nothing, while the deep one finds the ZIP
        // signature ahead of the RAR one.
        ArchiveKind deep = shallow;
        bool rarMultiVolume = false;
    } cases[] = {
        {"empty", "", Unknown},
        {"RAR", kRar + "..s\0\0"s, Rar},
        {"first RAR volume", kRar + "..s\1\1", Rar, Rar, true},
        {"later RAR volume", kRar + "..s\1\0"s, LaterRarVolume, LaterRarVolume, true},
        {"ZIP", "PK\3\4", Zip},
        {"ZIP by its end", kPadding + "PK\5\6" + std::string(18, '\0'), Zip},
        {"WIM", "MSWIM\0\0\0"s, Wim},
        {"7z", kSevenZip, SevenZip},
        {"QPA", "QPA", Qpa},
        {"NSIS", kNsis, Nsis},
        {"program", Program(""), Unknown},
        {"7z in a program", Program(kSevenZip), SevenZip},
        {"7z in a 64-bit program", Program(kSevenZip, true), SevenZip},
        {"NSIS in a program", Program("\0\0\0\0"s + kNsis), Nsis},
        {"QPA in a program", Program("\5\0\0\0blockQPA"s), Qpa},
        {"the first of two", kPadding + "PK\3\4" + kRar + kPadding, Unknown, Zip},
        {"beyond the scan", std::string(512 * KiB, '.') + "PK\3\4" + kPadding, Unknown},
        {"cut by the end", kPadding + "PK\3", Unknown},
    };
    const TempFolder folder;
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.what);
        const String path = WriteFile(folder / "file", expected.file).u16string();
        SniffResult result;
        Must(SniffArchiveKind(path, /*deep=*/false, result));
        EXPECT_EQ(result.kind, expected.shallow);
        Must(SniffArchiveKind(path, /*deep=*/true, result));
        EXPECT_EQ(result.kind, expected.deep);
        EXPECT_EQ(result.rarMultiVolume, expected.rarMultiVolume);
        // This holds for whatever begins with "MZ", even if no archive was found in it.
        EXPECT_EQ(result.selfExtractor, expected.file.starts_with("MZ"));
    }
}

TEST(Sniffing, CapabilitiesGoByTheNameOrDeeplyByTheContents)
{
    const struct {
        const char* name;
        std::string file;
        // Shallow values follow the extension alone: "a.ZIP" with plain text in it gets 31, but 0
        // once its contents are read. For "a.txt" with a ZIP signature it is the other way round.
        uint32_t shallow;
        uint32_t deep;
    } cases[] = {
        {"a.ZIP", "text", 31, 0},
        {"a.txt", "PK\3\4", 0, 31},
        {"a.qpa", "QPA", 31, 31},
        {"a.rar", kRar, 25, 25},
        {"b.rar", kRar + "..s\1", 25, 1},
        {"a.wim", kSevenZip, 25, 7},
        {"a.7z", "MSWIM", 7, 25},
        {"a.tgz", "text", 1, 1},
        {"setup", kNsis, 0, 1},
        {"zip", "text", 0, 0},
        {"a.sh", kPadding + "PK\3\4" + kPadding, 0, 0},
    };
    const TempFolder folder;
    for (const auto& expected : cases) {
        const String path = WriteFile(folder / expected.name, expected.file).u16string();
        for (const bool deep : {false, true}) {
            uint32_t caps = 0;
            const HRESULT status = MakeObject<COneFormat>()->GetCaps(path.c_str(), deep, &caps);
            EXPECT_EQ(caps, deep ? expected.deep : expected.shallow) << expected.name << ", deep " << deep;
            // The status must agree with the capabilities: success if there are some,
            // ERR_NOT_THIS_FORMAT if they are 0.
            EXPECT_EQ(status, caps != 0 ? S_OK : ERR_NOT_THIS_FORMAT);
        }
    }
}

} // namespace
} // namespace NTest
