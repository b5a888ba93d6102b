// Opening an archive for mounting, and building its indexes.
#include "archive/descriptor.h"
#include "mounting.h"
#include "support/file_faults.h"
#include "support/file_size_limit.h"
#include "support/rar_writer.h"

#include <unistd.h>

using namespace NDVModule;

namespace NTest {
namespace {

// Both helpers write into the one folder of the fixture. `Rar` uses the same file name each time,
// so a test that needs two RAR archives at once has to name the second itself.
struct MountOpen : testing::Test {
    Path Zip(const Tree& tree) { return MakeArchive("ZipEncrypted", folder.Get(), tree); }

    Path Rar(const Tree& tree, const RarOptions& options = {})
    {
        return WriteRar(folder / "x.rar", RarItemsOf(tree, RarMethod::Lz), options).front();
    }

    TempFolder folder;
};

// Callers choose a number below the expected total, such as 8 of 13 MiB, so that the mount is
// stopped while it is still indexing.
ComPtr<MountHost> HostThatCancelsAt(uint64_t bytes)
{
    auto host = KnowingHost();
    host->progress.cancelAt = bytes;
    return host;
}

TEST_F(MountOpen, ProgressCountsThroughTheLargeCompressedItemsAndCanCancel)
{
    // The limit for indexing is 6 MiB inclusive. Item `b` is one byte short of it, so the total is
    // 7 + 6 = 13 MiB from `a` and `c` alone.
    const Path zip =
        Zip({{"a", ItemBytes(7 * MiB)}, {"b", ItemBytes(6 * MiB - 1)}, {"c", ItemBytes(6 * MiB)}});
    const auto host = KnowingHost();
    Must(TryMount(zip, host));
    EXPECT_EQ(host->progress.total, 13 * MiB);
    EXPECT_TRUE(std::ranges::is_sorted(host->progress.completed));
    EXPECT_GT(host->progress.completed.size(), 4);
    EXPECT_EQ(host->progress.completed.back(), 13 * MiB);

    const auto cancelling = HostThatCancelsAt(8 * MiB);
    EXPECT_EQ(TryMount(zip, cancelling), E_ABORT);
    EXPECT_LT(cancelling->progress.completed.back(), 13 * MiB);
    // The test holds on to neither mount, so both the finished and the cancelled one must have
    // closed their temporary files.
    EXPECT_THAT(OpenTemporaryFiles(), testing::IsEmpty());
}

TEST_F(MountOpen, AnItemThatIsStoredButEncryptedIsIndexedLikeACompressedOne)
{
    WriteTree(folder.Get(), {{"a", ItemBytes(7 * MiB)}});
    // The Copy method leaves the data uncompressed, so encryption alone is what makes the item
    // need an index.
    MustRun({"7z", "a", "-mm=Copy", "-mem=AES256", "-pright", "x.zip", "a"}, {folder.Get()});
    const auto host = MakeObject<MountHost>();
    host->password.text = u"right";
    Must(TryMount(folder / "x.zip", host));
    EXPECT_EQ(host->progress.total, 7 * MiB);
}

TEST_F(MountOpen, ASolidArchiveIsIndexedInOnePassUnlessItIsSmall)
{
    // The sizes add up to 6 MiB - 1, so this solid archive stays below the limit and no total is
    // ever reported.
    Tree tree = {{"a", ItemBytes(3 * MiB, 1)}, {"b", ItemBytes(3 * MiB - 1, 2)}, {"z", {}}};
    auto host = KnowingHost();
    Must(TryMount(Rar(tree, {.solid = true}), host));
    EXPECT_EQ(host->progress.total, std::nullopt);

    // One more byte brings the sum to exactly 6 MiB. No single item reaches the limit, so it is
    // the sum that counts in a solid archive.
    tree["c"] = {'c'};
    const Path rar = Rar(tree, {.solid = true});
    // Cancelling here gives a code of the RAR format, not the E_ABORT that a ZIP archive gives.
    EXPECT_EQ(TryMount(rar, HostThatCancelsAt(4 * MiB)), ERR_RAR_MAKEINDEX_ABORT);
    const auto archive = MountArchive(rar, host);
    EXPECT_EQ(host->progress.total, 6 * MiB);
    EXPECT_TRUE(std::ranges::is_sorted(host->progress.completed));
    EXPECT_EQ(host->progress.completed.back(), 6 * MiB);

    // From here on the watch fails every file operation that it sees, so the tree can only come
    // from what the mount has already decoded.
    const FileWatch noMoreReads([](const FileEvent&) { return kIoError; });
    EXPECT_TRUE(SameTree(ReadMountedTree(archive), tree));
}

TEST_F(MountOpen, SaysWhyAnArchiveCannotBeMounted)
{
    const Tree tree = {{"a", RandomBytes(1000, 1)}, {"b", RandomBytes(1000, 2)}};
    // Two items of 1000 random bytes cannot fit into a volume of 900, so the archive is certain to
    // have several.
    EXPECT_EQ(TryMount(Rar(tree, {.solid = true, .volumeSize = 900})), ERR_RAR_NOT_SUPPORT_SOLID_VOLUME);
    // With encrypted headers not even the names can be read, so a wrong password fails the mount
    // itself and not just a later read.
    EXPECT_EQ(TryMount(Rar(tree, {.password = u"other", .encryptHeaders = true}), KnowingHost()),
              ERR_ITEM_PASSWORD);

    const RarItem old{.name = "a", .data = Bytes(100), .method = RarMethod::Lz, .version = 20};
    EXPECT_EQ(TryMount(WriteRar(folder / "old.rar", {old}).front()), ERR_RAR_VER_NOT_SUPPROT);

    const auto volumes = WriteRar(folder / "set.rar", RarItemsOf(tree), {.volumeSize = 900});
    // The last volume is missing, and the mount already reports it without waiting for a read that
    // gets that far.
    remove(volumes.back());
    EXPECT_EQ(TryMount(volumes.front()), StatusOf(SystemError::FileNotFound));

    // The claimed size of 6 MiB makes the mount try to index the item, and so its unknown method
    // stops the mount. With a claimed size of 1000, such an archive mounts and only reading the
    // item fails.
    const ZipEntry unknown{.name = "a", .method = 77, .packed = Bytes(10), .size = 6 * MiB};
    EXPECT_EQ(TryMount(WriteFile(folder / "x.zip", BuildZip({unknown}))), ERR_ZIP_NOT_SUPPORT_METHOD);
}

TEST_F(MountOpen, DeclinesOtherKindsAndNeedsAMountCallback)
{
    const Tree tree = {{"a", RandomBytes(1000)}};
    const auto volumes = WriteRar(folder / "x.rar", RarItemsOf(tree), {.volumeSize = 900});
    // The format is called directly, so its own answer is seen and no other format can take the
    // path instead.
    const auto format = MakeObject<NDV7Z::COneFormat>();
    const auto mount = [&](const Path& path, IUnknown* callback) {
        ComPtr<IUnknown> mounted;
        return format->OpenForMount(path.u16string().c_str(), mounted.Put(), callback);
    };
    // A later volume is declined as well: a set is mounted only by its first one.
    for (const Path& path : {Path(), folder.Get(), volumes[1], MakeArchive("SevenZip", folder.Get(), tree)})
        EXPECT_EQ(mount(path, KnowingHost()->AsUnknown()), ERR_NOT_THIS_FORMAT) << path;
    EXPECT_EQ(mount(volumes[0], nullptr), E_INVALIDARG);
    // This host is a valid object but not a mount callback, and it gets another error than a null
    // pointer does.
    EXPECT_EQ(mount(volumes[0], MakeObject<OpenHost>()->AsUnknown()), E_NOTIMPL);
}

TEST_F(MountOpen, NothingDecryptedLiesOnDiskAndNothingIsLeftBehind)
{
    const Bytes data = ItemBytes(6 * MiB);
    auto archive = MountArchive(Zip({{"secret", data}}));
    // At 6 MiB the item is just large enough to be indexed at the mount. The assertion also
    // protects the call to `front()` that follows.
    ASSERT_EQ(OpenTemporaryFiles().size(), 1);
    const Path spool = OpenTemporaryFiles().front();
    // No name leads to the file any more; it is reachable only through the open descriptor and
    // vanishes when that is closed.
    EXPECT_EQ(hard_link_count(spool), 0);
    // The samples searched for are bytes 4 to 11 of a KiB, within the random stamp that ItemBytes
    // puts there, so a match could hardly be chance.
    const Bytes onDisk = ReadFile(spool);
    // Compression alone would leave both as they are.
    for (const size_t offset : {size_t{0}, 5 * MiB})
        EXPECT_EQ(TextOf(onDisk).find(TextOf(Slice(data, offset + 4, 8))), std::string_view::npos);

    archive.Reset();
    EXPECT_THAT(OpenTemporaryFiles(), testing::IsEmpty());
}

TEST_F(MountOpen, AFullTemporaryDiskFailsTheMountOrTheReadAndNothingLater)
{
    const Tree tree = {{"item", ItemBytes(6 * MiB)}};
    const Path zip = Zip(tree);
    // The WIM archive is mounted before the limit applies, as its item is first decoded when it is
    // read.
    const auto wim = MountArchive(MakeArchive("Wim", folder.Get(), tree));
    {
        const FileSizeLimit limit(1 * MiB);
        EXPECT_EQ(TryMount(zip, KnowingHost()), kDiskFull);
        uint8_t byte = 0;
        EXPECT_EQ(ReaderOf(wim, "item")->Read(0, 1, &byte, nullptr), kDiskFull);
    }
    // The reader met a full disk before, but that must not be remembered: once there is room, the
    // same mount reads the whole item.
    EXPECT_TRUE(SameTree(ReadMountedTree(wim), tree));
}

/// What the host says when it reads the item with its temporary folder on a small file system of its own.
RunResult ReadWithFullTemporaryFolder(const Path& archive, const std::string& item, const Path& folder)
{
    const Path full = folder / "full";
    create_directory(full);
    // A mount namespace of its own keeps the file system from everyone else, and takes it away at the end.
    const std::string script = R"(mount -t tmpfs -o size=256k tmpfs "$0" && TMPDIR="$0" exec "$@")";
    // Inside the script, `$0` is the folder to mount on and `$@` the command that follows it.
    // Mounting needs root, so for other users `-r` maps the caller to root in a user namespace of
    // its own.
    const Command command = {"unshare", geteuid() == 0 ? "-m" : "-rm", "sh",   "-c",    script,
                             full,      BuildFolder() / "bin/tarvolo", "read", archive, "--item",
                             item};
    return RunProgram(command);
}

TEST_F(MountOpen, AFullTemporaryFileSystemIsReportedAsSuchForEveryFormat)
{
    const Tree tree = {{"item", ItemBytes(7 * MiB)}};
    // The solid archive gets a name of its own, as `Rar` has already used `x.rar` and both must
    // exist during the loop.
    const Path archives[] = {
        MakeArchive("ZipBzip2", folder.Get(), tree), MakeArchive("ZipDeflate64", folder.Get(), tree),
        MakeArchive("Wim", folder.Get(), tree), Rar(tree),
        WriteRar(folder / "solid.rar", RarItemsOf(tree, RarMethod::Lz), {.solid = true}).front()};
    for (const Path& archive : archives) {
        const RunResult result = ReadWithFullTemporaryFolder(archive, "item", folder.Get());
        EXPECT_NE(result.exitCode, 0) << archive;
        EXPECT_THAT(result.err, testing::HasSubstr("The temporary folder is full")) << archive;
        // This is the HRESULT for the Windows error 112, disk full.
        EXPECT_THAT(result.err, testing::HasSubstr("(0x80070070)")) << archive;
    }
}

TEST_F(MountOpen, WithoutATemporaryFolderOnlyItemsAboveTenMiBStopTheMount)
{
    const TempFolder other;
    const Tree tree = {{"large", ItemBytes(10 * MiB)}, {"small", ItemBytes(1000)}};
    const Path fits = Zip(tree);
    const Path tooLarge = MakeArchive("ZipEncrypted", other.Get(), {{"large", ItemBytes(10 * MiB + 1)}});
    // Both archives are made beforehand. As long as this object lives, the temporary folder is a
    // path that does not exist.
    const MovedTemporaryFolder moved(folder / "missing");

    // A single byte above 10 MiB decides it: this mount fails, while an item of exactly 10 MiB
    // lets the mount succeed and fails only when it is read.
    EXPECT_EQ(TryMount(tooLarge, KnowingHost()), ERR_MAKE_INDEX_NULL);
    const auto archive = MountArchive(fits);
    EXPECT_EQ(ReadItem(ReaderOf(archive, "small"), 0, 1000), tree.at("small"));
    uint8_t byte = 0;
    EXPECT_EQ(ReaderOf(archive, "large")->Read(0, 1, &byte, nullptr), StatusOf(SystemError::PathNotFound));
}

} // namespace
} // namespace NTest
