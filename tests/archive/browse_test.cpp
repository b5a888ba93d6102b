/*
 * Puts questions to opened archives and checks the answers: type and flags, item properties, the
 * comment and the settings they accept. Each test makes its archives in a folder of its own, opens
 * them with `Browse` and calls the interface that comes back. `Must` wraps the calls that have to
 * succeed, while a refusal is compared with its exact code. A further test counts file operations,
 * to bound what listing and testing a large ZIP file may read.
 */
#include "support/archives.h"
#include "support/file_faults.h"
#include "support/programs.h"

using namespace NDVModule;

namespace NTest {
namespace {

TEST(ArchiveBrowse, TheInfoNamesTheFormatAndWhatCanBeDoneWithIt)
{
    using enum ArchiveInfo::Flags;
    // None of the archives in several volumes has `kUpdatable`, though the single ZIP and 7z files
    // do; `kSolid` stays beside `kVolume`.
    const struct {
        const char* recipe;
        StringView type;
        uint32_t flags;
    } cases[] = {{"ZipDeflated", u"ZIP", kUpdatable},
                 {"ZipSplit", u"ZIP", kVolume},
                 {"ZipInVolumes", u"ZIP", kVolume},
                 {"SevenZipSolid", u"7Z", kSolid | kUpdatable},
                 {"Tar", u"TAR", 0},
                 {"SevenZipInVolumes", u"7Z", kSolid | kVolume}};
    const TempFolder folder;
    for (const auto& expected : cases) {
        ArchiveInfo info;
        Must(Browse(MakeArchive(expected.recipe, folder.Get(), SampleTree()))->GetArchiveInfo(&info));
        EXPECT_TRUE(FieldText(info.type) == expected.type) << expected.recipe;
        EXPECT_EQ(info.flags, expected.flags) << expected.recipe;
    }
}

TEST(ArchiveBrowse, AZipFileIsListedFromItsDirectoryInAFewReads)
{
    const TempFolder folder;
    std::vector<ZipEntry> entries;
    // The items are stored, so the file exceeds 3,000,000 bytes, and the limit of a quarter below
    // is more than 750,000.
    for (int number = 0; number < 3000; ++number)
        entries.push_back(ZipEntry::Stored("item" + std::to_string(number), CompressibleBytes(1000, number)));
    const Bytes file = BuildZip(entries);
    const Path path = WriteFile(folder / "x.zip", file);

    int reads = 0;
    uint64_t bytesRead = 0;
    {
        // The watch begins before the archive is opened, so the reads of opening count too. A
        // comparison adds 1 for a read and 0 for anything else.
        const FileWatch watch([&](const FileEvent& event) {
            reads += event.operation == FileOperation::Read;
            bytesRead += event.operation == FileOperation::Read ? event.size : 0;
            return S_OK;
        });
        const auto archive = Browse(path);
        EXPECT_EQ(PropertyOf(archive, IndexOf(archive, "item2999"), kpidSize).UInt64(), 1000u);
    }
    EXPECT_LT(reads, 100);
    EXPECT_LT(bytesRead, file.size() / 4);
    // Tested, each item's local header is read, a window of them at a time.
    reads = 0;
    {
        const FileWatch watch([&](const FileEvent& event) {
            reads += event.operation == FileOperation::Read;
            return S_OK;
        });
        EXPECT_EQ(TestArchive(path), S_OK);
    }
    // Reading 3000 local headers one by one would take 3000 reads, far over this limit.
    EXPECT_LT(reads, 500);
}

TEST(ArchiveBrowse, ItemsShowWindowsPathsAndAttributes)
{
    const TempFolder folder;
    const auto archive = Browse(MakeArchive("SevenZip", folder.Get(), SampleTree()));
    const uint32_t index = IndexOf(archive, "süb/日本😀.bin");

    EXPECT_EQ(PropertyOf(archive, index, kpidPath).Text(), u"süb\\日本😀.bin");
    // Nothing may stand above the low 16 bits, where 7z archives made on Unix can carry the file
    // mode.
    EXPECT_LE(PropertyOf(archive, index, kpidAttrib).UInt32().value(), 0xFFFFu);
    PropVariant value;
    // Indices start at 0, so the number of items is the first index that is out of range.
    EXPECT_EQ(archive->GetProperty(SampleTree().size(), kpidPath, value.Put()), E_INVALIDARG);

    uint32_t count = 0;
    Must(archive->GetNumberOfProperties(&count));
    std::vector<PROPID> ids(count);
    for (uint32_t entry = 0; entry < count; ++entry)
        Must(archive->GetPropertyInfo(entry, &ids[entry]));
    EXPECT_THAT(ids, testing::IsSupersetOf<PROPID>({kpidPath, kpidSize, kpidCRC}));
}

TEST(ArchiveBrowse, AnItemWithoutANameIsNamedAfterItsArchive)
{
    const TempFolder folder;
    // With `-n`, gzip writes no file name into the header, so the name can come only from the
    // archive's own.
    const std::string gzip = MustRun({"gzip", "-n"}, {.input = "contents"});
    for (const auto& [file, item] :
         {std::pair{"grüße.txt.gz", "grüße.txt"}, {"a.TGZ", "a.tar"}, {"bare", "bare~"}})
        EXPECT_TRUE(
            SameTree(ExtractTree(Browse(WriteFile(folder / file, gzip))), {{item, ToBytes("contents")}}));
}

TEST(ArchiveBrowse, ACommentIsAskedForBySizeAndThenCopied)
{
    const TempFolder folder;
    const auto commented = Browse(WriteFile(folder / "a.zip", BuildZip({ZipEntry::Stored("x", {})}, "ä/b")));
    uint32_t bytes = 0;
    Must(commented->GetComment(nullptr, &bytes));
    // Three UTF-16 units and the terminator, at two bytes each.
    ASSERT_EQ(bytes, 8u);
    // Filled with `?`, so that the comparison of all four units shows the terminator was written
    // too.
    String text(4, u'?');
    Must(commented->GetComment(text.data(), &bytes));
    EXPECT_EQ(text, String(u"ä/b", 4));
    // Six bytes would hold the three units but not the terminator, which is refused.
    EXPECT_EQ(commented->GetComment(text.data(), &(bytes = 6)), E_INVALIDARG);

    // A ZIP file without a comment leaves the count as it was, at 99; the Tar below sets it to 0.
    Must(Browse(WriteFile(folder / "b.zip", BuildZip({})))->GetComment(nullptr, &(bytes = 99)));
    EXPECT_EQ(bytes, 99u);
    Must(Browse(MakeArchive("Tar", folder.Get(), {{"x", {}}}))->GetComment(nullptr, &bytes));
    EXPECT_EQ(bytes, 0u);
}

TEST(ArchiveBrowse, SettingsReachTheFormat)
{
    const TempFolder folder;
    const auto settings =
        As<IDVSetArchiveProperties>(Browse(MakeArchive("SevenZip", folder.Get(), {{"x", {}}})));
    const PropVariant on(StringView(u"on"));
    const WCHAR* known = u"mt";
    const WCHAR* unknown = u"nonsense";

    EXPECT_EQ(settings->SetProperties(&known, &on, 1), S_OK);
    EXPECT_EQ(settings->SetProperties(&unknown, &on, 1), E_INVALIDARG);
}

} // namespace
} // namespace NTest
