/*
 * Mounts plain folders through the same interface that archives use, and compares the listing, the
 * properties and the reads with what lies on disk. The tests build their trees in a TempFolder,
 * mount a path there and look items up by name or index. Failures are brought about through a
 * FileWatch or a lowered descriptor limit. That limit applies to the whole process, so it has to
 * be put back before anything else runs.
 */
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/programs.h"

#include <sys/resource.h>

using namespace NDVModule;

namespace NTest {
namespace {

namespace fs = std::filesystem;

TEST(Folder, ListsEachFolderBeforeItsContentsAndReadsEveryName)
{
    const TempFolder folder;
    const Tree tree{{"a.txt", ToBytes("a")},
                    {"empty/", {}},
                    {"süb/", {}},
                    {"süb/日本😀.bin", RandomBytes(100'000)},
                    {"back\\slash", ToBytes("b")},
                    {"not utf-8 \xFF", ToBytes("c")}};
    const auto mounted = Mount<IDVArchiveBase>(WriteTree(folder.Get(), tree));

    EXPECT_TRUE(SameTree(ReadMountedTree(mounted), tree));
    const uint32_t file = IndexOf(mounted, "süb/日本😀.bin");
    // The folder holds a single file, so the next index proves that a folder comes directly before
    // its contents.
    EXPECT_EQ(file, IndexOf(mounted, "süb/") + 1);
    // The path property separates its parts with a backslash, while the names in a Tree use a
    // slash.
    EXPECT_EQ(PropertyOf(mounted, file, kpidPath).Text(), u"süb\\日本😀.bin");
}

TEST(Folder, IsClaimedByTheFolderHandlerAloneWhateverItsName)
{
    const TempFolder folder;
    for (const char* name : {"disk.vhd", "disk.vdi", "disk.vmdk", "disk.dvt", "disc.iso", "disc.cue",
                             "disc.nrg", "a.zip", "a.qpa", "a.7z", "a.rar", "a.tar"}) {
        SCOPED_TRACE(name);
        const Path path = WriteTree(folder / name, {{"file", ToBytes("x")}});
        for (const uint32_t deep : {0, 1}) {
            uint32_t caps = 0;
            EXPECT_EQ(Factory()->GetCaps(path.u16string().c_str(), deep, &caps), S_OK);
            EXPECT_EQ(caps, kCapsMount);
        }
        // Seeing the one file inside shows that the folder itself was listed and that the ending
        // of its name chose no other handler.
        EXPECT_THAT(ItemNames(Mount<IDVArchiveBase>(path)), testing::ElementsAre("file"));
        EXPECT_EQ(TryBrowse(path), E_FAIL);
    }
}

TEST(Folder, ReportsAttributesAndTimesAndNothingElse)
{
    const TempFolder folder;
    MustRun({"touch", "-d", "@1600000000", WriteFile(folder / "file", "data")});
    // Without the owner's write permission, the item has to report FILE_ATTRIBUTE_READONLY.
    fs::permissions(folder / "file", fs::perms::owner_read);
    const auto mounted = Mount<IDVArchiveBase>(folder.Get());

    EXPECT_EQ(PropertyOf(mounted, 0, kpidMTime).Time(), kSomeTime);
    EXPECT_EQ(PropertyOf(mounted, 0, kpidAttrib).UInt32(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    PropVariant value;
    EXPECT_EQ(mounted->GetProperty(0, kpidPackSize, value.Put()), E_INVALIDARG);
    // The only item has index 0, so index 1 is the first one out of range.
    EXPECT_EQ(mounted->GetProperty(1, kpidPath, value.Put()), E_INVALIDARG);
    EXPECT_EQ(TryMount(folder / "missing"), StatusOf(SystemError::FileNotFound));
}

TEST(Folder, AReadAtTheEndReportsTheBytesReallyRead)
{
    const TempFolder folder;
    const Bytes data = RandomBytes(50);
    WriteFile(folder / "file", data);
    const auto mounted = Mount<IDVArchiveBase>(folder.Get());
    const auto reader = ReaderOf(mounted, "file");

    // Of the 50 bytes, 40 remain after offset 10, and the read returns those instead of failing.
    EXPECT_EQ(ReadItem(reader, 10, 100), Slice(data, 10, 40));
    EXPECT_EQ(ReadItem(reader, 50, 100), Bytes());
    // Offset plus size wraps round to 89 in 64 bits, yet the read must still find nothing.
    EXPECT_EQ(ReadItem(reader, ~uint64_t{0} - 10, 100), Bytes());
}

TEST(Folder, PassesOnWhatKeepsAFileFromBeingRead)
{
    const TempFolder folder;
    WriteFile(folder / "file", "data");
    const auto mounted = Mount<IDVArchiveBase>(folder.Get());
    uint8_t byte = 0;
    // Any value but zero will do, so that the zero expected below must come from the failed call.
    uint32_t read = 7;

    {
        const FileWatch failing(
            [](const FileEvent& event) { return event.operation == FileOperation::Read ? kIoError : S_OK; });
        EXPECT_EQ(ReaderOf(mounted, "file")->Read(0, 1, &byte, &read), kIoError);
        EXPECT_EQ(read, 0);
    }
    ComPtr<IFileCacheBase> beyond;
    // An index past the end still gets a reader; the error appears only when it is read.
    Must(As<IDVModuleDynamicExtract>(mounted)->CreateFileCache(1, beyond.Put()));
    EXPECT_EQ(beyond->Read(0, 1, &byte, &read), E_FAIL);
    std::filesystem::remove(folder / "file");
    // An unlinked file stays readable through a descriptor that is already open, so this read
    // cannot depend on opening the path again.
    EXPECT_EQ(ReaderOf(mounted, "file")->Read(0, 1, &byte, &read), S_OK) << "it stays open";
}

TEST(Folder, KeepsOnlyAFewFilesOpen)
{
    const TempFolder folder;
    Tree tree;
    for (int number = 0; number < 500; ++number)
        tree[std::to_string(number)] = RandomBytes(10, number);
    const auto mounted = Mount<IDVArchiveBase>(WriteTree(folder.Get(), tree));
    const auto openCount = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };

    EXPECT_TRUE(SameTree(ReadMountedTree(mounted), tree));
    EXPECT_LT(openCount(), 100);

    // When the host has left it fewer descriptors than it would keep, it gives up those that it holds.
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    // Lowering the limit closes nothing, but a new descriptor must get a number below it, so
    // opening a file fails until enough of the held ones are closed.
    const rlimit few{static_cast<rlim_t>(openCount() - 10), before.rlim_max};
    setrlimit(RLIMIT_NOFILE, &few);
    // The result is only stored here, because the limit must be restored before the expectation
    // can report anything.
    const bool same = SameTree(ReadMountedTree(mounted), tree);
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(same);
}

TEST(Folder, NeitherCirclesOnALinkNorWaitsOnAPipe)
{
    const TempFolder folder;
    WriteTree(folder.Get(), {{"root/sub/file", ToBytes("x")}, {"outside/other", {}}});
    // This link leads back to `root`, and the next one to a folder above it, so following either
    // would never end. The third leads to a folder elsewhere, which can be followed.
    fs::create_directory_symlink("..", folder / "root/sub/up");
    fs::create_directory_symlink("/", folder / "root/top");
    fs::create_directory_symlink("../outside", folder / "root/aside");
    fs::create_symlink("/dev/zero", folder / "root/device");
    MustRun({"mkfifo", folder / "root/pipe"});
    const auto mounted = Mount<IDVArchiveBase>(folder / "root");

    // Both circling links appear as folders without contents, while `aside/` is listed together
    // with its file.
    EXPECT_THAT(ItemNames(mounted), testing::UnorderedElementsAre("sub/", "sub/file", "sub/up/", "top/",
                                                                  "aside/", "aside/other", "device", "pipe"));
    // Opening a pipe that has no writer would block, and the device never comes to an end, so both
    // must be refused.
    for (const char* name : {"pipe", "device"}) {
        uint8_t byte = 0;
        EXPECT_EQ(ReaderOf(mounted, name)->Read(0, 1, &byte, nullptr), StatusOf(SystemError::AccessDenied));
    }
}

} // namespace
} // namespace NTest
