// Reading the items of mounted ZIP, WIM, RAR and QPA archives.
#include "mounting.h"
#include "support/file_faults.h"
#include "support/qpa_archives.h"
#include "support/rar_writer.h"

#include <future>
#include <random>

using namespace NDVModule;

namespace NTest {
namespace {

// Describes one way of making an archive and what to expect of its reads. If `qpa` is set, it
// decides; otherwise `rar` does, and without either the name is that of a recipe.
struct Kind {
    std::string_view name;
    /// Whether the library decodes the items. Otherwise they are read from the archive itself.
    bool decoded;
    /// For the kinds that are not a recipe of the same name.
    std::optional<RarOptions> rar = {};
    // It has an effect only when `rar` is set.
    RarMethod rarMethod = RarMethod::Stored;
    std::optional<QpaOptions> qpa = {};

    // Returns the path to mount, which for a set of volumes is the first one.
    Path Make(const Path& folder, const Tree& tree) const
    {
        if (qpa)
            return MakeQpa(folder / "x.qpa", tree, *qpa);
        return rar ? WriteRar(folder / "x.rar", RarItemsOf(tree, rarMethod), *rar).front()
                   : MakeArchive(name, folder, tree);
    }
};

// The flag does not simply follow compression: deflated ZIP items are read without the library,
// while stored RAR items behind encrypted headers do need it.
const Kind kKinds[] = {
    {"ZipDeflated", false},
    {"ZipBzip2", true},
    {"ZipEncrypted", true},
    {"Wim", true},
    {"WimStored", false},
    {"RarStoredInVolumes", false, RarOptions{.volumeSize = 3'000'001}},
    {"RarStoredWithEncryptedHeaders", true, RarOptions{.password = kArchivePassword, .encryptHeaders = true}},
    {"RarSolid", true, RarOptions{.solid = true}, RarMethod::Lz},
    {"Qpa", false, {}, {}, QpaOptions{.level = 5}},
    {"QpaWithHiddenDirectory",
     false,
     {},
     {},
     QpaOptions{.password = kArchivePassword, .hidesDirectory = true}},
};

// The readers must be in the order in which the tree lists its names, because they are matched by
// position. Every item needs at least six bytes, since the last offset goes back from the end by
// up to six.
void ReadAtRandom(const std::vector<ComPtr<IFileCacheBase>>& readers, const Tree& tree, uint64_t seed)
{
    const size_t sizes[] = {1, 100, 4 * KiB, 64 * KiB, 200'000, 3 * MiB};
    std::mt19937_64 random(seed);
    for (size_t round = 0; round < std::size(sizes); ++round) {
        for (size_t item = 0; const auto& [name, data] : tree) {
            const size_t size = sizes[random() % std::size(sizes)];
            const size_t somewhere = random() % data.size();
            // Rounds down to a multiple of 64 KiB: 200'000 becomes 196'608. The read therefore
            // starts at or before the first one.
            const size_t aligned = somewhere - somewhere % (64 * KiB);
            // The second read begins in what the first has left behind, and the third goes back.
            for (const size_t offset : {somewhere, somewhere + size, aligned, data.size() - 1 - round})
                ASSERT_TRUE(SameBytes(ReadItem(readers[item], offset, size), Slice(data, offset, size)))
                    << name << ": " << size << " bytes at " << offset;
            ++item;
        }
    }
}

/// The bytes that the engine reads from files meanwhile.
uint64_t BytesReadDuring(const std::function<void()>& work)
{
    // Declared before the watch, whose callback refers to it, so that it is still there when the
    // watch ends.
    uint64_t bytes = 0;
    const FileWatch watch([&](const FileEvent& event) {
        // What counts is the size asked for, which can be more than the file still holds.
        bytes += event.operation == FileOperation::Read ? event.size : 0;
        return S_OK;
    });
    work();
    return bytes;
}

// Reads 100 bytes and checks the reported count too. For a successful read, the item must have at
// least 100 bytes left after the offset, or the count will not match.
HRESULT StatusOfRead(const ComPtr<IFileCacheBase>& reader, uint64_t offset)
{
    std::array<uint8_t, 100> data;
    // Starts at one so that the zero expected after a failure must have been written by the call.
    uint32_t read = 1;
    const HRESULT status = reader->Read(offset, data.size(), data.data(), &read);
    EXPECT_EQ(read, status == S_OK ? data.size() : 0);
    return status;
}

// As a member, the folder outlives the archives that a test mounts from it.
struct MountedKind : testing::TestWithParam<Kind> {
    TempFolder folder;
};

TEST_P(MountedKind, ThreadsReadAnyRangeOfItemsOnBothSidesOfEachLimit)
{
    Tree tree;
    // The sizes lie on and around 4, 6 and 10 MiB. Each is also used as the seed, so bytes taken
    // from the wrong item would be noticed.
    for (const size_t size : {1000ul, 4 * MiB, 4 * MiB + 1, 6 * MiB, 10 * MiB + 1})
        tree[std::to_string(size)] = ItemBytes(size, size);
    const auto archive = MountArchive(GetParam().Make(folder.Get(), tree));
    std::vector<ComPtr<IFileCacheBase>> readers;
    // Walks the tree in the order that ReadAtRandom relies on.
    for (const auto& [name, data] : tree)
        readers.push_back(ReaderOf(archive, name));

    // Both threads use the same reader objects, with different seeds, so that their reads cross
    // within the same items.
    const auto other = std::async(std::launch::async, [&] { ReadAtRandom(readers, tree, 1); });
    ReadAtRandom(readers, tree, 2);
    // Both threads must be done before the temporary files are counted.
    other.wait();
    // However many items are decoded, they share a single temporary file, and kinds that are read
    // in place open none.
    EXPECT_EQ(OpenTemporaryFiles().size(), GetParam().decoded ? 1 : 0);
}

TEST_P(MountedKind, ItemsThatAreReadInOrderAndInTurnsAreDecodedOnce)
{
    const Tree tree = {{"large", ItemBytes(4 * MiB + 1)}, {"small", ItemBytes(1 * MiB, 2)}};
    const Path path = GetParam().Make(folder.Get(), tree);
    const auto archive = MountArchive(path);
    const auto large = ReaderOf(archive, "large");
    const auto small = ReaderOf(archive, "small");
    // The large item takes 17 steps, the last for a single byte. The small one is used up after
    // four, and from then on its reads must come back empty.
    constexpr size_t kStep = 256 * KiB;

    // A failed assertion leaves only this lambda, and the checks after it still run.
    const uint64_t bytesRead = BytesReadDuring([&] {
        for (size_t offset = 0; offset < tree.at("large").size(); offset += kStep) {
            ASSERT_TRUE(SameBytes(ReadItem(large, offset, kStep), Slice(tree.at("large"), offset, kStep)));
            ASSERT_TRUE(SameBytes(ReadItem(small, offset, kStep), Slice(tree.at("small"), offset, kStep)));
        }
    });
    // Sums up all files in the folder, because an archive may consist of several volumes. For
    // about 5 MiB of stored data, the limit below comes to 9.5 MiB, which is less than reading
    // everything twice.
    uint64_t archiveSize = 0;
    for (const auto& volume : std::filesystem::directory_iterator(folder.Get()))
        archiveSize += volume.file_size();
    // Decoders ask for more than there is.
    EXPECT_LT(bytesRead, archiveSize * 3 / 2 + 2 * MiB);
    if (GetParam().decoded) {
        // Everything was decoded in the pass above, so going back must cause no read that the
        // watch can see.
        EXPECT_EQ(BytesReadDuring([&] { ReadItem(large, 12345, 3 * MiB); }), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, MountedKind, testing::ValuesIn(kKinds), ByName());

TEST(MountedArchive, ReadsTheLayoutsOfOtherPrograms)
{
    const TempFolder folder;
    for (const char* recipe : {"ZipStored", "ZipDeflate64", "Zip64", "ZipStreamed", "ZipSplit",
                               "ZipInVolumes", "ZipBehindScript", "ZipBehindProgram", "Wim"}) {
        // The same mounted object serves reads at an offset first and an ordinary extraction
        // afterwards, and both must give the whole tree.
        const auto archive = MountArchive(MakeArchive(recipe, folder.Get(), SampleTree()));
        EXPECT_TRUE(SameTree(ReadMountedTree(archive), SampleTree())) << recipe;
        EXPECT_TRUE(SameTree(ExtractTree(archive), SampleTree())) << recipe;
    }
}

TEST(MountedArchive, ASplitSetReadsAsTheJoinedFileDoesWithoutAnIndex)
{
    const TempFolder folder;
    const Tree tree = {{"large", ItemBytes(7 * MiB)}, {"stored", RandomBytes(300'000)}};
    WriteTree(folder / "items", tree);
    // Random bytes do not shrink, and so are stored.
    MustRun({"7z", "a", "-tzip", "-mx=1", "-v16k", "../theirs.zip", "."}, {folder / "items"});
    // The same tree is written a second time by the library itself, so that sets of both writers
    // are covered.
    const auto host = MakeObject<UpdateHost>(folder / "ours.zip", ItemsOf(tree));
    host->volumeSize = 16 * KiB;
    Must(TryCreate(u"zip", host));

    for (const std::string set : {"theirs.zip", "ours.zip"}) {
        SCOPED_TRACE(set);
        // At least 30 parts must exist, or the comparison of open files with parts at the end
        // would mean little.
        ASSERT_TRUE(std::filesystem::exists(folder / (set + ".030")));
        const auto archive = MountArchive(folder / (set + ".001"));
        for (const auto& [name, data] : tree) {
            const auto reader = ReaderOf(archive, name);
            // The very first read goes to the last byte, so the reader must find its way there
            // without having passed the earlier parts.
            EXPECT_TRUE(SameBytes(ReadItem(reader, data.size() - 1, 1), Slice(data, data.size() - 1, 1)));
            std::mt19937_64 random(7);
            for (int read = 0; read < 50; ++read) {
                const uint64_t offset = random() % data.size();
                ASSERT_TRUE(SameBytes(ReadItem(reader, offset, 200'000), Slice(data, offset, 200'000)));
            }
            // A read of the whole item crosses the borders between many parts in one call.
            EXPECT_TRUE(SameBytes(ReadItem(reader, 0, data.size()), data)) << name;
        }
        // The library was not asked to index the large item.
        EXPECT_TRUE(OpenTemporaryFiles().empty());
        // The library and the reader hold the set open, but not every file of it each.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Get()))
            files += entry.path().stem() == set;
        size_t open = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // A descriptor can be closed between listing and looking, as the one of the listing
            // itself will be. The error code turns that into an empty path, not an exception.
            std::error_code gone;
            open += read_symlink(entry.path(), gone).stem() == set;
        }
        EXPECT_LT(open, files);
    }
}

TEST(MountedArchive, AZipSplitIntoDisksIsReadInPlaceByTheNameOfItsLastDisk)
{
    const TempFolder folder;
    // Random bytes do not shrink, and so are stored.
    const Tree tree = {{"large", ItemBytes(7 * MiB)}, {"stored", RandomBytes(300'000)}};
    WriteTree(folder.Get(), tree);
    MustRun({"zip", "-q", "-s", "64k", "split.zip", "large", "stored"}, {folder.Get()});
    // With `.z01` to `.z04` and the final `.zip`, there are at least five disks, so items are
    // certain to cross from one to another.
    ASSERT_TRUE(std::filesystem::exists(folder / "split.z04"));

    const auto archive = MountArchive(folder / "split.zip");
    for (const auto& [name, data] : tree) {
        const auto reader = ReaderOf(archive, name);
        std::mt19937_64 random(7);
        for (int read = 0; read < 50; ++read) {
            const uint64_t offset = random() % data.size();
            ASSERT_TRUE(SameBytes(ReadItem(reader, offset, 200'000), Slice(data, offset, 200'000))) << name;
        }
        EXPECT_TRUE(SameBytes(ReadItem(reader, 0, data.size()), data)) << name;
    }
    // Nothing was decoded into a temporary file.
    EXPECT_TRUE(OpenTemporaryFiles().empty());

    // Read to its end, an item that a disk has damaged fails its checksum.
    MustRun({"zip", "-q", "-0", "-s", "64k", "damaged.zip", "stored"}, {folder.Get()});
    // The item has 300'000 bytes and a disk 64 KiB, so the second disk lies wholly inside the
    // item's data and byte 1000 belongs to no header.
    Bytes disk = ReadFile(folder / "damaged.z02");
    disk[1000] ^= 1;
    WriteFile(folder / "damaged.z02", disk);
    const auto damaged = MountArchive(folder / "damaged.zip");
    // The buffer takes the whole item, because the checksum can only be compared once the last
    // byte has been read.
    Bytes all(tree.at("stored").size());
    EXPECT_EQ(ReaderOf(damaged, "stored")->Read(0, static_cast<uint32_t>(all.size()), all.data(), nullptr),
              ERR_ITEM_CRC);
}

TEST(MountedArchive, AStoredItemBesideOneThatNeedsTheLibraryIsReadInPlace)
{
    const TempFolder folder;
    const Bytes data = ItemBytes(5 * MiB);
    // The claimed size of 1000 is below the limit for indexing, so the unknown method does not
    // stop the mount.
    const ZipEntry unknown{.name = "unknown", .method = 77, .packed = Bytes(10), .size = 1000};
    // The archive is built without knowledge of these 3000 bytes in front, so each offset in its
    // directory is 3000 too small and has to be corrected by the reader.
    Bytes file = CompressibleBytes(3000);
    Append(file, BuildZip({unknown, ZipEntry::Stored("stored", data)}));
    const auto archive = MountArchive(WriteFile(folder / "x.zip", file));

    const auto read = [&] {
        EXPECT_TRUE(
            SameBytes(ReadItem(ReaderOf(archive, "stored"), 4'000'000, 1000), Slice(data, 4'000'000, 1000)));
    };
    // To get 1000 bytes at offset 4'000'000, less than 100'000 may be read, which rules out
    // passing through the item from its start.
    EXPECT_LT(BytesReadDuring(read), 100'000);
    // The item fails on its own, with the stored one beside it still readable.
    EXPECT_EQ(StatusOfRead(ReaderOf(archive, "unknown"), 0), ERR_ITEM_FAILED);

    // Far from what was read before, so that the file has to be read.
    const FileWatch watch([&](const FileEvent&) { return kIoError; });
    EXPECT_EQ(StatusOfRead(ReaderOf(archive, "stored"), 2'000'000), kIoError);
}

TEST(MountedArchive, AZipFileIsMountedFromItsDirectoryAndOnlyTheItemsReadHaveTheirHeadersRead)
{
    const TempFolder folder;
    std::vector<ZipEntry> entries;
    for (int number = 0; number < 3000; ++number)
        entries.push_back(ZipEntry::Stored("item" + std::to_string(number), ItemBytes(1000, number)));
    entries.push_back(ZipEntry::Deflated("deflated", ItemBytes(1000, 3000)));
    Bytes file = BuildZip(entries);
    // The local header of the last stored item no longer says what it is. Its name comes first there.
    const std::string_view name = "item2999";
    // A local header has 30 fixed bytes before the name. The directory repeats the name but comes
    // later in the file, so the first match is the one in the local header.
    const size_t damaged = static_cast<size_t>(std::ranges::search(file, name).begin() - file.begin()) - 30;
    ASSERT_EQ(Slice(file, damaged, 4), Bytes({'P', 'K', 3, 4}));
    // The directory keeps its correct entry, so the damage can only show when the local header is
    // read.
    file[damaged] = 'X';
    const Path path = WriteFile(folder / "x.zip", file);

    // Declared outside the block, so that the archive lives on while the watch counts nothing but
    // the mount.
    ComPtr<IDVArchiveBase> archive;
    int reads = 0;
    uint64_t bytesRead = 0;
    {
        const FileWatch watch([&](const FileEvent& event) {
            reads += event.operation == FileOperation::Read;
            bytesRead += event.operation == FileOperation::Read ? event.size : 0;
            return S_OK;
        });
        archive = MountArchive(path);
    }
    // There are over 3000 items, so fewer than 100 reads leave no room for one read per local
    // header.
    EXPECT_LT(reads, 100);
    EXPECT_LT(bytesRead, file.size() / 4);
    // One item of 1000 bytes has to cost no more than its own surroundings, even in an archive of
    // about 3 MB.
    EXPECT_LT(BytesReadDuring([&] {
                  EXPECT_TRUE(
                      SameBytes(ReadItem(ReaderOf(archive, "item2345"), 0, 1000), ItemBytes(1000, 2345)));
              }),
              16 * KiB);
    EXPECT_TRUE(
        SameBytes(ReadItem(ReaderOf(archive, "deflated"), 10, 990), Slice(ItemBytes(1000, 3000), 10, 990)));
    // What cannot be found in place is left to the library, as it was before the first read.
    EXPECT_TRUE(Failed(StatusOfRead(ReaderOf(archive, "item2999"), 0)));
    // The failure before must not affect the neighbouring item, which is still found and read.
    EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "item2998"), 0, 1000), ItemBytes(1000, 2998)));
}

TEST(MountedArchive, NoByteOfADamagedItemIsServedOrKept)
{
    const TempFolder folder;
    // The sizes lie on both sides of the 6 MiB from which items are indexed at the mount. The
    // mount must succeed in each case, and the damage may only show when an item is read.
    for (const size_t size : {100'000ul, 5 * MiB, 7 * MiB}) {
        SCOPED_TRACE(size);
        const Bytes data = ItemBytes(size);
        // All four entries start out with the same good data. Afterwards only the claims about it
        // are changed: the checksum, a size one byte too large, and a size 1000 bytes too small.
        std::vector<ZipEntry> entries(4, ZipEntry::Deflated("good", data));
        entries[1].name = "checksum";
        entries[1].crc ^= 1;
        entries[2].name = "shorter";
        entries[2].size += 1;
        entries[3].name = "longer";
        entries[3].size -= 1000;
        // It claims bytes that belong to the directory, so SeekZip must not be trusted with this archive.
        entries.push_back(ZipEntry::Stored("stored", Bytes(100)));
        // The entry now claims 120 bytes although 100 were stored.
        entries.back().size += 20;
        const auto archive = MountArchive(WriteFile(folder / "x.zip", BuildZip(entries)));

        EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "good"), 0, size), data));
        // The second attempt shows that the first one left nothing behind that could be served as
        // good data.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(StatusOfRead(ReaderOf(archive, "checksum"), 0), ERR_ITEM_CRC);
        for (const char* name : {"shorter", "longer", "stored"})
            EXPECT_THAT(StatusOfRead(ReaderOf(archive, name), 10),
                        testing::AnyOf(ERR_ITEM_DATA, ERR_ITEM_CRC))
                << name;
        EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "good"), 1, size), Slice(data, 1, size)));
        // The temporary file has room for one item at its full size but not for a second, so no
        // damaged one may be kept beside the good one.
        for (const Path& spool : OpenTemporaryFiles())
            EXPECT_LT(file_size(spool), size * 3 / 2);
    }
}

/// Flips one bit in the middle of the item's data, which `zip` wrote with its sizes in the local header.
void DamageZipItem(const Path& zip, std::string_view name)
{
    Bytes file = ReadFile(zip);
    constexpr std::string_view kLocalHeader = "PK\x03\x04";
    constexpr size_t kFixedHeaderSize = 30;
    // The signature may also turn up by chance inside packed data. The name has to match as well,
    // and if it does not, the search goes on one byte further.
    for (size_t at = TextOf(file).find(kLocalHeader); at != std::string_view::npos;
         at = TextOf(file).find(kLocalHeader, at + 1)) {
        // Copies a field of up to four bytes into a zeroed value. ZIP stores numbers with the low
        // byte first, so this relies on a machine that does the same.
        const auto field = [&](size_t offset, size_t size) {
            uint32_t value = 0;
            std::memcpy(&value, &file[at + offset], size);
            return value;
        };
        if (TextOf(file).substr(at + kFixedHeaderSize, field(26, 2)) != name)
            continue;
        // The data follows the fixed header, the name and the extra field, whose lengths stand at
        // 26 and 28. With the name `stored` and no extra field, it starts 36 bytes after the
        // signature.
        const size_t data = at + kFixedHeaderSize + field(26, 2) + field(28, 2);
        // The field at 18 is the packed size, so half of it leads to the middle of the data,
        // whether it is compressed or not.
        file[data + field(18, 4) / 2] ^= 0x10;
        WriteFile(zip, file);
        return;
    }
    // Reached only if no local header carries the name, since a test that damaged nothing would
    // prove nothing.
    FAIL() << name;
}

TEST(MountedArchive, AnItemWithOneBitFlippedFailsWhenReadWholeAndLaterWhileASoundOneReads)
{
    const TempFolder folder;
    const Tree tree = {{"sound", ItemBytes(3 * MiB)},
                       {"deflated", ItemBytes(3 * MiB, 2)},
                       {"stored", ItemBytes(3 * MiB, 3)},
                       {"other", CompressibleBytes(5000)}};
    WriteTree(folder.Get(), tree);
    MustRun({"zip", "-q", "-6", "x.zip", "sound", "deflated"}, {folder.Get()});
    MustRun({"zip", "-q", "-0", "x.zip", "stored"}, {folder.Get()});
    // An item of another method leaves the whole archive to the library.
    std::filesystem::copy_file(folder / "x.zip", folder / "mixed.zip");
    MustRun({"7z", "a", "-mm=BZip2", "mixed.zip", "other"}, {folder.Get()});
    for (const char* zip : {"x.zip", "mixed.zip"}) {
        SCOPED_TRACE(zip);
        // Both archives are damaged in the same way after they are complete, because adding an
        // item later would rewrite the file.
        for (const char* name : {"deflated", "stored"})
            DamageZipItem(folder / zip, name);
        const auto archive = MountArchive(folder / zip);

        EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "sound"), 0, 3 * MiB), tree.at("sound")));
        for (const char* name : {"deflated", "stored"}) {
            SCOPED_TRACE(name);
            const auto reader = ReaderOf(archive, name);
            Bytes piece(64 * KiB);
            HRESULT status = S_OK;
            // The 3 MiB take 48 pieces if all goes well. The loop ends at the first failure and
            // keeps its status for the comparison below.
            for (uint64_t offset = 0; offset < 3 * MiB && status == S_OK; offset += piece.size())
                status = reader->Read(offset, static_cast<uint32_t>(piece.size()), piece.data(), nullptr);
            EXPECT_THAT(status, testing::AnyOf(ERR_ITEM_CRC, ERR_ITEM_DATA));
            // The start of the item was served before the damage was found, but now it must be
            // refused, with the same status.
            EXPECT_EQ(StatusOfRead(reader, 0), status);
        }
        // Stored data has no structure that could break, so the checksum alone can reveal the
        // flipped bit. In deflated data, the decoder may stumble over it first.
        EXPECT_EQ(StatusOfRead(ReaderOf(archive, "stored"), 0), ERR_ITEM_CRC);
    }
}

TEST(MountedArchive, AReadWithTheRightPasswordWorksAfterAWrongOne)
{
    const TempFolder folder;
    const Tree tree = {
        {"cached", ItemBytes(1000)}, {"stored", RandomBytes(1000)}, {"indexed", ItemBytes(6 * MiB)}};
    WriteTree(folder.Get(), tree);
    // Two runs put items of different methods into one archive, so that the password is tried on
    // each way of reading them.
    MustRun({"7z", "a", "-mx=1", "-mem=AES256", "-pright", "x.zip", "stored", "indexed"}, {folder.Get()});
    MustRun({"7z", "a", "-mm=BZip2", "-mem=AES256", "-pright", "x.zip", "cached"}, {folder.Get()});
    const auto host = KnowingHost();
    const auto archive = MountArchive(folder / "x.zip", host);

    for (const auto& [name, data] : tree) {
        SCOPED_TRACE(name);
        const auto reader = ReaderOf(archive, name);
        // Without a password, the host declines to answer, and that ends the read as a
        // cancellation.
        host->password.text.reset();
        EXPECT_EQ(StatusOfRead(reader, 500), E_ABORT);
        host->password.text = u"wrong";
        // The format checks a password against just two bytes, so a wrong one can pass by chance
        // and is then found out by the data or its checksum.
        EXPECT_THAT(StatusOfRead(reader, 500),
                    testing::AnyOf(ERR_ITEM_PASSWORD, ERR_ITEM_CRC, ERR_ITEM_DATA));
        host->password.text = u"right";
        // The same reader succeeds now. Unlike damage, a refused password must not be remembered
        // against the item.
        EXPECT_TRUE(SameBytes(ReadItem(reader, 500, 100), Slice(data, 500, 100)));
    }
}

TEST(MountedArchive, AFailedReadOfTheFileFailsOnlyThatRead)
{
    const TempFolder folder;
    const Bytes data = ItemBytes(5 * MiB);
    const auto archive = MountArchive(MakeArchive("Wim", folder.Get(), {{"item", data}}));
    const auto reader = ReaderOf(archive, "item");
    {
        // The first five file operations pass and the sixth fails, so the error strikes in the
        // middle of the work and not at its start.
        int allowed = 5;
        const FileWatch watch([&](const FileEvent&) { return --allowed < 0 ? kIoError : S_OK; });
        EXPECT_EQ(StatusOfRead(reader, 0), kIoError);
    }
    // The read starts over with the same reader, and what was decoded before the error must not be
    // taken for the complete item.
    EXPECT_TRUE(SameBytes(ReadItem(reader, 0, data.size()), data));
}

TEST(MountedArchive, ChecksTheArgumentsOfARead)
{
    const TempFolder folder;
    const Path path = MakeArchive("Wim", folder.Get(), {{"item", ItemBytes(1000)}});
    // Creates the reader by its index, without a lookup by name, so that the archive has not been
    // asked for its items yet.
    const auto readerAt = [](const ComPtr<IDVArchiveBase>& archive, uint32_t index) {
        ComPtr<IFileCacheBase> reader;
        Must(As<IDVModuleDynamicExtract>(archive)->CreateFileCache(index, reader.Put()));
        return reader;
    };
    const auto archive = MountArchive(path);
    const auto reader = readerAt(archive, 0);
    EXPECT_EQ(StatusOfRead(reader, 0), E_INVALIDARG) << "the host has not asked for the count yet";
    // Listing the names asks for the count, and from then on the reader created earlier works too.
    ASSERT_EQ(ItemNames(archive).size(), 1);
    EXPECT_EQ(StatusOfRead(reader, 0), S_OK);
    // As in a mounted folder, the wrong index is reported only by the read, though here as an
    // invalid argument.
    EXPECT_EQ(StatusOfRead(readerAt(archive, 1), 0), E_INVALIDARG);
    EXPECT_EQ(reader->Read(0, 1, nullptr, nullptr), E_INVALIDARG);
    // An offset at or past the end is no error: the read succeeds and returns nothing, even at the
    // highest offset of all.
    for (const uint64_t offset : {uint64_t{1000}, ~uint64_t{0}})
        EXPECT_EQ(ReadItem(reader, offset, 10), Bytes());

    const auto browsed = Browse(path);
    uint8_t byte = 0;
    // An archive that was opened for browsing hands out a reader too, but reading at an offset
    // works only after a mount.
    EXPECT_EQ(ReaderOf(browsed, "item")->Read(0, 1, &byte, nullptr), E_FAIL);
}

} // namespace
} // namespace NTest
