/*
 * Runs archives through the module's factory, from opening and listing to extraction, and compares
 * what comes out with the tree that went in or with an exact status code. The tests build their
 * input in a temporary folder and mostly go through Browse, TryBrowse, TestArchive and
 * ExtractTree. Damage is done in place, to files that were sound when written. Some tests work one
 * layer lower, on the open callback that finds further volumes and on the read-ahead over a joined
 * file, where a FileWatch counts the reads or makes them fail.
 */
#include "archive/open_callback.h"
#include "archive/read_ahead.h"
#include "platform/library.h"
#include "support/archives.h"
#include "support/file_faults.h"
#include "support/programs.h"
#include "support/rar_writer.h"

#include <random>
#include <set>
#include <thread>

using namespace NDVModule;

namespace NTest {
namespace {

namespace fs = std::filesystem;

/// Few enough bytes to try every way of cutting or changing them.
const Tree kSmallTree{
    {"a", CompressibleBytes(300)}, {"b", RandomBytes(40)}, {"c", CompressibleBytes(200, 2)}};

class OthersArchive : public testing::TestWithParam<ArchiveRecipe> {};

// The password is handed over for every recipe alike, so encrypted and plain archives need no
// separate cases.
TEST_P(OthersArchive, ListsAndExtractsExactly)
{
    const TempFolder folder;
    const Path path = MakeArchive(GetParam().name, folder.Get(), SampleTree());

    EXPECT_TRUE(SameTree(ExtractTree(Browse(path, kArchivePassword), kArchivePassword), SampleTree()));
}

INSTANTIATE_TEST_SUITE_P(, OthersArchive, testing::ValuesIn(ArchiveRecipes().begin(), ArchiveRecipes().end()),
                         ByName());

TEST(ArchiveOpen, NamesThatAreNotUtf8KeepTheirBytes)
{
    // 0xE9 would begin a three-byte sequence in UTF-8, and here nothing follows it. The extracted
    // name must still equal these four bytes.
    const Tree tree{{"caf\xE9", ToBytes("x")}};
    const TempFolder folder;
    for (const char* recipe : {"ZipStored", "Tar", "SevenZip"})
        EXPECT_TRUE(SameTree(ExtractTree(Browse(MakeArchive(recipe, folder.Get(), tree))), tree)) << recipe;
}

TEST(ArchiveOpen, AGzipFileGivesWhatWasPackedUnderTheNameThatItKeeps)
{
    const TempFolder folder;
    const Bytes text = CompressibleBytes(300'000);
    WriteFile(folder / "größe.txt", text);
    // gzip stores größe.txt as the name inside, and the mv then gives the file another one, so
    // that the two disagree. -k keeps a.tar, which is read again below for the comparison.
    MustRun({"sh", "-c", "tar cf a.tar größe.txt && gzip -k größe.txt a.tar && mv größe.txt.gz renamed.gz"},
            {folder.Get()});

    // The name in the file wins over the file's own; a tar file inside stays one item, byte for byte.
    EXPECT_TRUE(SameTree(ExtractTree(Browse(folder / "renamed.gz")), {{"größe.txt", text}}));
    EXPECT_TRUE(SameTree(ExtractTree(Browse(folder / "a.tar.gz")), {{"a.tar", ReadFile(folder / "a.tar")}}));
}

TEST(ArchiveOpen, TheContentsCountForMoreThanTheName)
{
    const TempFolder folder;
    // Tar stores the inner ZIP unpacked, so a reader that trusted the .zip ending and searched for
    // a ZIP would find a real one and list x instead of inner.zip.
    const Tree holdsZip{{"inner.zip", BuildZip({ZipEntry::Stored("x", ToBytes("x"))})}};
    for (const char* recipe : {"Tar", "SevenZip", "SevenZipBehindProgram", "ZipBehindProgram"}) {
        fs::rename(MakeArchive(recipe, folder.Get(), holdsZip), folder / "misnamed.zip");
        EXPECT_TRUE(SameTree(ExtractTree(Browse(folder / "misnamed.zip")), holdsZip)) << recipe;
    }
}

TEST(ArchiveOpen, FalseSignaturesInAStubAreSteppedOver)
{
    const TempFolder folder;
    Bytes file = ToBytes("stub");
    for (const std::string_view signature :
         {"Rar!\x1A\x07", "7z\xBC\xAF\x27\x1C", "PK\3\4", "PK\5\6", "MSCF"}) {
        // After the 4 bytes of "stub" the signatures start at 4, 110, 216, 320 and 424, each with
        // 100 zero bytes behind it, and the real archive starts at 528. A search that gave up at
        // the first false hit would never get there.
        Append(file, signature);
        Append(file, Bytes(100));
    }
    Append(file, ReadFile(MakeArchive("SevenZip", folder.Get(), kSmallTree)));

    EXPECT_TRUE(SameTree(ExtractTree(Browse(WriteFile(folder / "setup", file))), kSmallTree));
    // Under a name ending in .001 the same bytes are one item, named without the ending and
    // holding the whole file, stub included.
    EXPECT_TRUE(SameTree(ExtractTree(Browse(WriteFile(folder / "plain.001", file))), {{"plain", file}}));
}

TEST(ArchiveOpen, SaysWhyItFails)
{
    const TempFolder folder;
    const Path hidden = MakeArchive("SevenZipEncryptedHeaders", folder.Get(), kSmallTree);
    // A wrong password, a host without one and no host at all are told apart here: only the second
    // counts as an abort.
    EXPECT_EQ(TryBrowse(hidden, u"wrong"), ERR_ITEM_PASSWORD);
    EXPECT_EQ(TryBrowse(hidden), E_ABORT);
    ComPtr<IDVArchiveBase> archive;
    EXPECT_EQ(Factory()->OpenArchive(hidden.u16string().c_str(), archive.Put(), nullptr), ERR_ITEM_PASSWORD);

    // One missing byte is enough. The right password is given, so the status can only speak of the
    // length.
    fs::resize_file(hidden, fs::file_size(hidden) - 1);
    EXPECT_EQ(TryBrowse(hidden, kArchivePassword), StatusOf(SystemError::EndOfFile));
    EXPECT_EQ(TryBrowse(folder / "missing.zip"), StatusOf(SystemError::FileNotFound));
    // Every descriptor declines these.
    EXPECT_EQ(TryBrowse(WriteFile(folder / "text.zip", CompressibleBytes(5000))), E_FAIL);
    EXPECT_EQ(TryBrowse(folder.Get()), E_FAIL);
}

TEST(ArchiveOpen, ARarSetOpensAtAnyVolumeAndTellsOfAMissingOneOrOfLockedHeaders)
{
    const TempFolder folder;
    const auto volumes = WriteRar(folder / "x.rar", RarItemsOf(kSmallTree), {.volumeSize = 200});
    EXPECT_EQ(TestArchive(volumes[0]), S_OK);
    EXPECT_EQ(TryBrowse(volumes[1]), S_OK);
    // The volumes before the gap are all there, so the loss of the last one has to be noticed from
    // what they say, not from a hole between them.
    fs::remove(volumes.back());
    EXPECT_EQ(TestArchive(volumes[0]), StatusOf(SystemError::FileNotFound));

    const Path locked = WriteRar(folder / "y.rar", RarItemsOf(kSmallTree),
                                 {.password = u"secret", .encryptHeaders = true})[0];
    EXPECT_EQ(TryBrowse(locked, u"wrong"), ERR_ITEM_PASSWORD);
}

TEST(ArchiveOpen, AMissingVolumeIsNeverOverlooked)
{
    for (const char* recipe : {"SevenZipInVolumes", "ZipInVolumes", "ZipSplit"}) {
        // ReadTree takes whatever lies in the folder for a volume, so each recipe needs a folder
        // of its own.
        const TempFolder folder;
        const Path path = MakeArchive(recipe, folder.Get(), SampleTree());
        const Tree volumes = ReadTree(folder.Get());
        ASSERT_GE(volumes.size(), 3u);
        for (const auto& [name, bytes] : volumes) {
            fs::remove(folder / name);
            EXPECT_EQ(TestArchive(path), StatusOf(SystemError::FileNotFound)) << name;
            // Put back before the next turn, so that exactly one volume is missing at a time. With
            // at least three of them, first, middle and last all get their turn.
            WriteFile(folder / name, bytes);
        }
    }
}

/// The names are left out: a ZIP file has no checksum over them.
std::multiset<Bytes> ContentsOf(const auto& items)
{
    // A multiset ignores the order but counts duplicates, so a lost or repeated item makes a
    // difference.
    const auto contents = items | std::views::values;
    return {contents.begin(), contents.end()};
}

/// Whether the file fails its test, or else still holds the data of `kSmallTree`.
bool FailsOrIsWhole(const Path& path)
{
    ComPtr<IDVArchiveBase> archive;
    const auto host = MakeObject<ExtractHost>();
    // The order matters: the archive is used only after an open that gave S_OK, and the data is
    // compared only when the extraction and each item's own result are good as well. What remains
    // is the case to catch, success with other contents.
    return TryBrowse(path, {}, &archive) != S_OK ||
           As<IDVArchiveExtractToStream>(archive)->Extract(nullptr, kAllItems, host.Get()) != S_OK ||
           std::ranges::any_of(host->results, [](const auto& item) { return item.second != S_OK; }) ||
           ContentsOf(host->data) == ContentsOf(kSmallTree);
}

TEST(ArchiveOpen, ACutOffArchiveNeverPassesForAShorterOne)
{
    const TempFolder folder;
    for (const auto& [recipe, step] :
         {std::pair{"ZipDeflated", 3}, {"SevenZip", 17}, {"Tar", 128}, {"Wim", 61}}) {
        const Path path = MakeArchive(recipe, folder.Get(), kSmallTree);
        // Each cut shortens the same file further, so it need not be built again. The size is
        // signed because the last step may pass zero: 2 - 3 ends the loop, where an unsigned value
        // would wrap to a huge one.
        for (auto size = static_cast<int64_t>(fs::file_size(path)) - step; size > 0; size -= step) {
            fs::resize_file(path, size);
            ASSERT_TRUE(FailsOrIsWhole(path)) << recipe << " cut to " << size;
        }
    }
}

TEST(ArchiveOpen, AChangedByteNeverPassesForOtherItems)
{
    const TempFolder folder;
    for (const auto& [recipe, step] : {std::pair{"ZipDeflated", 1u}, {"SevenZip", 7u}}) {
        const Path path = MakeArchive(recipe, folder.Get(), kSmallTree);
        const Bytes sound = ReadFile(path);
        for (size_t offset = 0; offset < sound.size(); offset += step) {
            // Flips the lowest bit, 0x50 to 0x51 for instance. The byte is restored below, so the
            // file never differs from the sound one in more than one place.
            PatchFile(path, offset, Bytes{static_cast<uint8_t>(sound[offset] ^ 1)});
            EXPECT_TRUE(FailsOrIsWhole(path)) << recipe << " changed at " << offset;
            PatchFile(path, offset, Bytes{sound[offset]});
        }
    }
}

TEST(ArchiveOpen, ADamagedTarHeaderNeitherEndsTheListNorUncoversAnArchiveInside)
{
    const TempFolder folder;
    const Tree tree{{"a.zip", BuildZip({ZipEntry::Stored("x", ToBytes("x"))})}, {"b", ToBytes("b")}};
    // Tar works in blocks of 512 bytes. The header of a.zip is at 0 and its data at 512, and as
    // the tiny ZIP fits in one block, the header of b follows at 1024. Overwriting the start of a
    // name breaks that header's checksum.
    for (const size_t header : {0, 1024}) {
        const Path path = MakeArchive("Tar", folder.Get(), tree);
        PatchFile(path, header, ToBytes("damaged"));
        EXPECT_NE(TestArchive(path), S_OK) << header;
    }
}

TEST(ArchiveOpen, VolumesAreLookedForOnlyBelowTheArchivesFolder)
{
    const TempFolder folder;
    WriteTree(folder.Get(),
              {{"outside", {}}, {"in/x.001", {}}, {"in/X.002", ToBytes("two")}, {"in/sub/", {}}});
    NDV7Z::C7ZOriOpenCallback ui(nullptr);
    const auto callback = MakeObject<NDV7Z::COpenCallbackImp>(ui);
    ComPtr<NDV7Z::CInFileStream> file;
    // Opening the first volume is what fixes the folder in which GetStream looks for the names
    // below.
    Must(callback->OpenArchiveFile((folder / "in/x.001").u16string(), file));
    ComPtr<IInStream> stream;

    // Ways out of the folder with either kind of slash, through a subfolder, by a drive letter or
    // by a full path, and also a folder and a name that does not exist. S_FALSE says "not there"
    // without failing the open.
    const std::wstring refused[] = {L"../outside", L"..\\outside", L"sub/../../outside",          L"C:x.001",
                                    L"sub",        L"x.003",       (folder / "outside").wstring()};
    for (const std::wstring& name : refused)
        EXPECT_EQ(callback->GetStream(name.c_str(), stream.Put()), S_FALSE) << Path(name);
    // The file on disk is X.002, so case must not matter even where the file system tells it
    // apart.
    Must(callback->GetStream(L"x.002", stream.Put()));
    NSevenZip::PropVariant size;
    // The callback answers for the stream it gave last: 3 is the length of "two", while x.001 is
    // empty.
    Must(callback->GetProperty(kpidSize, size.Put()));
    EXPECT_EQ(size.UInt64(), 3u);
}

TEST(ArchiveOpen, ShortReadsInOrderShareAFewReadsOfTheFileAndScatteredOnesReadLittleMore)
{
    const TempFolder folder;
    const Bytes data = RandomBytes(4 * MiB);
    NDV7Z::JoinedFile file;
    Must(file.Open(WriteFile(folder / "a", data).u16string()));
    NDV7Z::ReadAheadFile ahead(file);
    int reads = 0;
    uint64_t bytesRead = 0;
    // Set up after the file was written and opened, so that only the reads made through the
    // read-ahead are counted.
    const FileWatch watch([&](const FileEvent& event) {
        reads += event.operation == FileOperation::Read;
        bytesRead += event.operation == FileOperation::Read ? event.size : 0;
        return S_OK;
    });
    const auto readAt = [&](uint64_t offset, size_t size) {
        Bytes piece(size);
        size_t done = 0;
        Must(ahead.ReadAt(offset, piece, done));
        piece.resize(done);
        return piece;
    };

    // Headers of 30 bytes, each in front of 53 bytes of data, up to the end of the file.
    for (uint64_t offset = 0; offset < data.size(); offset += 83)
        ASSERT_TRUE(SameBytes(readAt(offset, 30), Slice(data, offset, 30))) << offset;
    // The loop above asks 50,534 times, so about a thousand requests or more must share one read
    // of the file.
    EXPECT_LT(reads, 50);
    EXPECT_LT(bytesRead, data.size() + 1 * MiB);

    reads = 0;
    bytesRead = 0;
    std::mt19937_64 random(1);
    for (int turn = 0; turn < 100; ++turn) {
        const uint64_t offset = random() % data.size();
        ASSERT_TRUE(SameBytes(readAt(offset, 1000), Slice(data, offset, 1000))) << offset;
    }
    // On average 4 KiB may be read for each 1000 bytes asked for, so a jump must not fill a large
    // window.
    EXPECT_LE(bytesRead, 100 * 4 * KiB);

    // A long read goes to the file as it is, and one past the end gives what there is.
    reads = 0;
    EXPECT_TRUE(SameBytes(readAt(1000, 1 * MiB), Slice(data, 1000, 1 * MiB)));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(SameBytes(readAt(data.size() - 10, 100), Slice(data, data.size() - 10, 10)));
    EXPECT_TRUE(readAt(data.size() + 10, 100).empty());
}

TEST(ArchiveOpen, AReadAheadThatFailsCostsNoneOfTheBytesBeforeTheFaultAndGivesNoneAfterIt)
{
    const TempFolder folder;
    const Bytes data = RandomBytes(1 * MiB);
    NDV7Z::JoinedFile file;
    Must(file.Open(WriteFile(folder / "a", data).u16string()));
    NDV7Z::ReadAheadFile ahead(file);
    // A bad stretch of the disk, from this byte on.
    constexpr uint64_t kFault = 300'000;
    // A read that reaches over the fault fails as a whole, even if it starts before it. A wide
    // read-ahead therefore fails where the narrow read that was asked for would succeed.
    const FileWatch watch([&](const FileEvent& event) {
        return event.operation == FileOperation::Read && event.offset + event.size > kFault ? kIoError : S_OK;
    });
    const auto readAt = [&](uint64_t offset, size_t size, HRESULT expected) {
        Bytes piece(size, 0xEE);
        size_t done = 0;
        EXPECT_EQ(ahead.ReadAt(offset, piece, done), expected) << offset;
        piece.resize(done);
        return piece;
    };

    // Forty reads in order, from 296,680 on, invite a read-ahead over the fault. The last one ends
    // at 299,947, so all of them have to succeed.
    for (uint64_t offset = kFault - 40 * 83; offset + 30 <= kFault; offset += 83)
        ASSERT_TRUE(SameBytes(readAt(offset, 30, S_OK), Slice(data, offset, 30))) << offset;
    // Ten of these bytes lie before the fault, yet a read that fails must report none as done.
    EXPECT_TRUE(readAt(kFault - 10, 30, kIoError).empty());
    EXPECT_TRUE(readAt(kFault + 1000, 30, kIoError).empty());
    // And the window holds nothing stale once it could not be filled.
    EXPECT_TRUE(SameBytes(readAt(kFault - 5000, 30, S_OK), Slice(data, kFault - 5000, 30)));
}

TEST(ArchiveOpen, WithoutTheLibraryEveryOperationSaysSo)
{
    const TempFolder folder;
    // The library is copied alone, so nothing it would load from its own folder is there.
    fs::copy(BuildFolder() / "lib/libdvmodule.so", folder.Get());
    // Declared before the objects that come from it, and so destroyed after them.
    NPlatform::Library engine;
    Must(engine.Load((folder / "libdvmodule.so").u16string()));
    ComPtr<IFormatFactory> factory;
    Must(engine.Find<decltype(GetFactory)>("GetFactory")(factory.Put()));

    ComPtr<IDVArchiveBase> archive;
    const String path = WriteFile(folder / "a.zip", BuildZip({})).u16string();
    EXPECT_EQ(factory->OpenArchive(path.c_str(), archive.Put(), nullptr),
              StatusOf(SystemError::ModuleNotFound));
    // Creating the object still succeeds; the missing library shows only when Compress has to do
    // the work.
    ComPtr<IDVArchiveCompressFile> creator;
    Must(factory->CreateArchive(u"7z", creator.PutVoid()));
    EXPECT_EQ(creator->Compress(MakeObject<UpdateHost>(folder / "a.7z").Get()),
              StatusOf(SystemError::ModuleNotFound));
}

TEST(ArchiveOpen, HandlersOnSeveralThreadsDoNotDisturbEachOther)
{
    const TempFolder folder;
    // Opened before the threads start and read after they have ended, so their opening and closing
    // must not pull anything away from it.
    const auto lasting = Browse(MakeArchive("SevenZipSolid", folder.Get(), kSmallTree));
    {
        // The jthreads join when this block ends. The archives are made in the captures, on the
        // main thread; only browsing and extracting run side by side.
        std::vector<std::jthread> threads;
        for (const char* recipe : {"SevenZip", "ZipBzip2", "ZipDeflated"}) {
            threads.emplace_back([path = MakeArchive(recipe, folder.Get(), kSmallTree)] {
                for (int round = 0; round < 30; ++round)
                    EXPECT_TRUE(SameTree(ExtractTree(Browse(path)), kSmallTree));
            });
        }
    }
    EXPECT_TRUE(SameTree(ExtractTree(lasting), kSmallTree));
}

} // namespace
} // namespace NTest
