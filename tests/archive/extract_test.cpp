/*
 * Extracts and tests archives in the two ways the interface offers: into streams that a host
 * supplies, and straight into a folder. The `Extraction` tests run for several recipes and read
 * from an `ExtractHost` what each item gave and how progress went. The `ExtractToFolder` tests
 * compare the files on disk afterwards, including those beside the target folder, which no archive
 * may touch. In both, one bad item must not keep the others from being extracted, whereas a stop
 * by the host, a missing password or a full disk ends the whole call.
 */
#include "platform/file_system.h"
#include "support/archives.h"
#include "support/file_faults.h"
#include "support/programs.h"

using namespace NDVModule;
using testing::ElementsAre;
using testing::Pair;

namespace NTest {
namespace {

namespace fs = std::filesystem;

/// Three files, so that a failure of the middle one shows whether the work goes on.
const Tree kThreeFiles{{"a", CompressibleBytes(150'000)}, {"b", RandomBytes(200'000)}, {"c", ToBytes("c")}};

/// Its ZIP files are read by the SeekZip reader, or else by the library.
class Extraction : public testing::TestWithParam<const char*> {
protected:
    // Asks the current `archive` each time, so it also works after a test has closed and reopened
    // it.
    ComPtr<IDVArchiveExtractToStream> Extractor() { return As<IDVArchiveExtractToStream>(archive); }
    uint32_t Index(const std::string& name) { return IndexOf(archive, name); }

    const TempFolder folder;
    // The members depend on each other in this order: the folder holds the file, and the file is
    // opened as `archive`. Moving one up would use another before it is built.
    const Path path = MakeArchive(GetParam(), folder.Get(), kThreeFiles);
    ComPtr<IDVArchiveBase> archive = Browse(path);
    const ComPtr<ExtractHost> host = MakeObject<ExtractHost>();
};

INSTANTIATE_TEST_SUITE_P(, Extraction, testing::Values("ZipDeflated", "ZipDeflate64", "SevenZip"),
                         [](const auto& recipe) { return recipe.param; });

TEST_P(Extraction, GivesOnlyTheChosenItemsAndReportsProgress)
{
    const uint32_t index = Index("b");
    Must(Extractor()->Extract(&index, 1, host.Get()));

    EXPECT_THAT(host->results, ElementsAre(Pair(index, S_OK)));
    EXPECT_TRUE(SameBytes(host->data[index], kThreeFiles.at("b")));
    // The total covers the chosen item only, 200,000 bytes, and not the other two.
    EXPECT_EQ(host->progress.total, kThreeFiles.at("b").size());
    EXPECT_TRUE(std::ranges::is_sorted(host->progress.completed));

    // The three items have the indices 0 to 2, so 3 is the first that is refused.
    const uint32_t beyond = kThreeFiles.size();
    EXPECT_EQ(Extractor()->Extract(&beyond, 1, host.Get()), E_INVALIDARG);
    // A null list is allowed only together with `kAllItems`; with a count it is an error.
    EXPECT_EQ(Extractor()->Test(nullptr, 1, host.Get()), E_INVALIDARG);
    EXPECT_EQ(Extractor()->ExtractToFolder(u"", &beyond, 1), E_INVALIDARG);
}

TEST_P(Extraction, ADamagedItemIsReportedAndTheOthersStillCome)
{
    // Random bytes do not shrink, so they are packed as they are. That lets 16 of them, from the
    // middle of `b`, be found in the archive itself to mark the place to damage.
    const size_t damaged = TextOf(ReadFile(path)).find(TextOf(Slice(kThreeFiles.at("b"), 100'000, 16)));
    // The archive is closed before its file is changed and opened anew afterwards, so that nothing
    // read earlier is used.
    archive.Reset();
    PatchFile(path, damaged, ToBytes("damaged"));
    archive = Browse(path);

    Must(Extractor()->Test(nullptr, kAllItems, host.Get()));
    const std::map<uint32_t, HRESULT> expected{
        {Index("a"), S_OK}, {Index("b"), ERR_ITEM_CRC}, {Index("c"), S_OK}};
    EXPECT_EQ(host->results, expected);

    // The call returns the error of the damaged item, but only after the items around it have been
    // written.
    EXPECT_EQ(Extractor()->ExtractToFolder((folder / "out").u16string().c_str(), nullptr, kAllItems),
              ERR_ITEM_CRC);
    for (const char* name : {"a", "c"})
        EXPECT_TRUE(SameBytes(ReadFile(folder / "out" / name), kThreeFiles.at(name)));
}

TEST_P(Extraction, TheHostCanSkipAnItemOrStop)
{
    // Answers for the first item with a code of the test's choice, after the base class has set up
    // its stream. `S_FALSE` skips the item, and a failure ends the extraction with that same code.
    struct ChoosyHost : ExtractHost {
        HRESULT GetStream(uint32_t index, int32_t mode, IDVItemOutStream** out) noexcept override
        {
            Must(ExtractHost::GetStream(index, mode, out));
            return index == 0 ? answer : S_OK;
        }
        HRESULT answer = S_FALSE;
    };
    const auto choosy = MakeObject<ChoosyHost>();
    Must(Extractor()->Extract(nullptr, kAllItems, choosy.Get()));
    EXPECT_EQ(choosy->data[0], Bytes());
    // The order of items may differ between recipes, so the name of item 1 is looked up instead of
    // assumed.
    EXPECT_TRUE(SameBytes(choosy->data[1], kThreeFiles.at(ItemNames(archive)[1])));

    choosy->answer = kDiskFull;
    EXPECT_EQ(Extractor()->Extract(nullptr, kAllItems, choosy.Get()), kDiskFull);
    host->progress.cancelAt = 1;
    EXPECT_EQ(Extractor()->Extract(nullptr, kAllItems, host.Get()), E_ABORT);
}

TEST(ArchiveExtract, AWrongPasswordFailsEveryItem)
{
    const TempFolder folder;
    const Path zip = MakeArchive("ZipEncrypted", folder.Get(), {{"a", CompressibleBytes(1000)}});
    const Path sevenZip = MakeArchive("SevenZipEncrypted", folder.Get(), {{"a", CompressibleBytes(1000)}});

    // One wrong password in 256 gets past a ZIP item's check, and a 7z item has none.
    const auto isItemFailure = testing::AnyOf(ERR_ITEM_PASSWORD, ERR_ITEM_DATA, ERR_ITEM_CRC);
    // A wrong password is a failure of the item, while having none to give stops the whole call.
    for (const Path& path : {zip, sevenZip}) {
        EXPECT_THAT(TestArchive(path, u"wrong"), isItemFailure);
        EXPECT_EQ(TestArchive(path, std::nullopt), E_ABORT);
    }
}

// Extracts whole archives into `out`. One overload takes an archive, the other packs ZIP entries
// into `a.zip` first and replaces the file of an earlier call.
class ExtractToFolder : public testing::Test {
protected:
    HRESULT Extract(const Path& archive)
    {
        return As<IDVArchiveExtractToStream>(Browse(archive))
            ->ExtractToFolder(out.u16string().c_str(), nullptr, kAllItems);
    }
    HRESULT Extract(const std::vector<ZipEntry>& entries)
    {
        return Extract(WriteFile(archives / "a.zip", BuildZip(entries)));
    }

    const TempFolder archives;
    // `out` lies inside this folder, so that a file which escapes by one level shows up in its
    // tree. The archives live elsewhere and do not disturb that comparison.
    const TempFolder around;
    const Path out = around / "out";
    const Bytes data = ToBytes("data");
};

TEST_F(ExtractToFolder, WritesTheTreeOverWhatIsInTheWay)
{
    // The file in the way is read-only and longer than its successor: neither may the attribute
    // stop the write, nor may the end of the old text remain.
    fs::permissions(WriteFile(out / "note.txt", "old and longer than the new"), fs::perms::owner_read);
    Must(Extract(MakeArchive("SevenZipSolid", archives.Get(), SampleTree())));
    EXPECT_TRUE(SameTree(ReadTree(out), SampleTree()));

    Must(Extract(WriteFile(archives / "x.gz", MustRun({"gzip", "-n"}, {.input = "data"}))));
    EXPECT_EQ(ReadFile(out / "[Content]"), data);
}

TEST_F(ExtractToFolder, KeepsTheTimeAndTheReadOnlyAttribute)
{
    // Time and permission are set before packing, so they must come back out of the archive.
    MustRun({"sh", "-c", "touch -d @1600000000 file && chmod a-w file && 7z a a.7z file"}, {archives.Get()});
    Must(Extract(archives / "a.7z"));

    NPlatform::FileInfo info;
    Must(NPlatform::GetFileInfo((out / "file").u16string(), info));
    EXPECT_EQ(info.writeTime, kSomeTime);
    EXPECT_TRUE(info.attributes & FILE_ATTRIBUTE_READONLY);
}

TEST_F(ExtractToFolder, SkipsAPathThatLeadsOutside)
{
    // Paths that climb out with either separator, that start at a drive or a root, or that, like
    // `a/..`, name the target folder itself.
    for (const std::string& name : std::vector<std::string>{"../x", "..\\x", "a/../../x", "a\\..\\..\\x",
                                                            "../x/", "C:\\x", "\\x", around / "x", "a/.."}) {
        ZipEntry unsafe = ZipEntry::Stored(name, {});
        // If the attribute of the skipped item were applied to the file before it, `before` would
        // become read-only; the last check looks for that.
        unsafe.attributes = FILE_ATTRIBUTE_READONLY;
        EXPECT_EQ(
            Extract({ZipEntry::Stored("before", data), unsafe, ZipEntry::Stored("a/../b\\after", data)}),
            ERR_ITEM_FAILED)
            << name;
        // The third entry also contains `..` but stays inside: `a/../b\after` becomes `b/after`,
        // and no folder `a` is made.
        const Tree expected{{"out/", {}}, {"out/before", data}, {"out/b/", {}}, {"out/b/after", data}};
        EXPECT_TRUE(SameTree(ReadTree(around.Get()), expected)) << name;
        EXPECT_NE(fs::status(out / "before").permissions() & fs::perms::owner_write, fs::perms::none) << name;
    }
}

TEST_F(ExtractToFolder, FollowsNoLink)
{
    const Path outside = WriteTree(around / "outside", {{"kept", data}, {"sub/", {}}});
    fs::create_directory(out);
    // Three links out of the target: to a folder, to a file, and to a file that does not exist,
    // which a careless write would create.
    fs::create_directory_symlink(outside / "sub", out / "folder");
    fs::create_symlink(outside / "kept", out / "file");
    fs::create_symlink(outside / "new", out / "dangling");

    // The third name is the subtle one: the system would follow `folder` to `outside/sub`, go up
    // from there and reach `outside/kept`. All files here are empty, so any write through a link
    // would wipe `kept`.
    EXPECT_EQ(Extract({ZipEntry::Stored("folder/x", {}), ZipEntry::Stored("folder/y/", {}),
                       ZipEntry::Stored("folder/../kept", {}), ZipEntry::Stored("file", {}),
                       ZipEntry::Stored("dangling", {})}),
              ERR_ITEM_FAILED);
    // A link that comes from the archive itself.
    MustRun({"sh", "-c", "ln -s \"$0\" own && tar cf a.tar own && tar rf a.tar own/kept", outside},
            {archives.Get()});
    // The archive holds `own/kept` with the old text, so writing through its link would turn
    // `changed` back into `data`.
    WriteFile(outside / "kept", "changed");
    EXPECT_EQ(Extract(archives / "a.tar"), E_ABORT);

    EXPECT_TRUE(SameTree(ReadTree(outside), {{"kept", ToBytes("changed")}, {"sub/", {}}}));
    // The link itself was replaced by a file, and its target left alone.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "file")));
}

TEST_F(ExtractToFolder, GivesAHardLinkACopyOfTheFileItNamesAndSkipsOneThatNamesNoEarlierFile)
{
    // "c" names "b", which names "a"; "d" names "./a", and "e" names an item that is not there.
    MustRun({"python3", "-c",
             "import io, tarfile\n"
             "with tarfile.open('a.tar', 'w', format=tarfile.GNU_FORMAT) as t:\n"
             "    info = tarfile.TarInfo('a')\n"
             "    info.size = 4\n"
             "    t.addfile(info, io.BytesIO(b'data'))\n"
             "    for name, target in (('b', 'a'), ('c', 'b'), ('d', './a'), ('e', 'gone')):\n"
             "        info = tarfile.TarInfo(name)\n"
             "        info.type, info.linkname = tarfile.LNKTYPE, target\n"
             "        t.addfile(info)\n"},
            {archives.Get()});
    // Only `e` causes the failure, and it leaves no file. `c` gets its data by way of `b`, which
    // has been written by then.
    EXPECT_EQ(Extract(archives / "a.tar"), ERR_ITEM_FAILED);
    EXPECT_TRUE(SameTree(ReadTree(out), {{"a", data}, {"b", data}, {"c", data}, {"d", data}}));
}

TEST_F(ExtractToFolder, EndsAtAnEncryptedItemOrAFailedWrite)
{
    WriteFile(out / "a", "the only copy");
    EXPECT_EQ(Extract(MakeArchive("ZipEncrypted", archives.Get(), {{"a", data}})), E_ABORT);
    // The refusal must come before the file in the way is opened for writing or removed.
    EXPECT_EQ(ReadFile(out / "a"), ToBytes("the only copy"));

    const FileWatch fullDisk(FailChangesAfter(0, kDiskFull));
    // The disk's own code comes back, not `ERR_ITEM_FAILED`, as the items that follow could not be
    // written either.
    EXPECT_EQ(Extract({ZipEntry::Deflated("a", data)}), kDiskFull);
}

} // namespace
} // namespace NTest
