/*
 * Creates and updates archives, then reads the results back with both the `7z` program and the
 * engine, so that a mistake shared by writer and reader still shows. An `UpdateHost` carries the
 * settings, the items and the output path; an item with `indexInArchive` is kept from the opened
 * archive, and the others bring new data. Further tests cover refusals, the hold that an update
 * has on its archive, and two parts by themselves: the presets that `SetCompressionProperties`
 * passes on, and the volumes that `CMultiOutStream` writes.
 */
#include "archive/compression_properties.h"
#include "archive/multi_out_stream.h"
#include "frame/stream_io.h"
#include "platform/text.h"
#include "support/archives.h"
#include "support/file_faults.h"
#include "support/programs.h"

using namespace NDVModule;
using NDV7Z::ArchiveKind;

namespace NTest {
namespace {

/// What `7z` makes of an archive that it has tested first.
Tree TreeAs7zExtractsIt(const Path& archive, const std::optional<String>& password = {})
{
    const TempFolder out;
    // The option is given even without a password, because `7z` would otherwise stop to ask for
    // one when an archive turns out to be encrypted.
    const std::string passwordOption = "-p" + NPlatform::ToUtf8(password.value_or(u"none"));
    EXPECT_THAT(MustRun({"7z", "t", passwordOption, archive}), testing::Not(testing::HasSubstr("WARNING")));
    MustRun({"7z", "x", passwordOption, "-o" + out.Get().string(), archive});
    return ReadTree(out.Get());
}

// One row of the table below. The defaults describe a plain archive at level 5 in a single file,
// so a row names only what it varies.
struct Creation {
    std::string_view name;
    const WCHAR* type;
    uint32_t level = 5;
    bool solid = false;
    bool multiThread = true;
    std::optional<String> password;
    bool encryptHeaders = false;
    uint64_t volumeSize = kNoVolumes;
};

class NewArchive : public testing::TestWithParam<Creation> {};

// Creates an archive from one row and checks it from outside and inside. `7z` has to accept and
// unpack it, then the engine has to list and extract the same tree, and at last the flags and the
// need for a password have to match the row.
TEST_P(NewArchive, ExtractsTheSameIn7zAndInTheEngine)
{
    const Creation& choice = GetParam();
    const TempFolder folder;
    const auto host = MakeObject<UpdateHost>(folder / "new", ItemsOf(SampleTree()));
    host->level = choice.level;
    host->solid = choice.solid;
    host->multiThread = choice.multiThread;
    host->password = choice.password;
    host->encryptHeaders = choice.encryptHeaders;
    host->volumeSize = choice.volumeSize;
    Must(TryCreate(choice.type, host));

    // Volumes take the output name with a number behind it, and opening the first is enough to
    // reach the others.
    const Path path = folder / (choice.volumeSize == kNoVolumes ? "new" : "new.001");
    EXPECT_TRUE(SameTree(TreeAs7zExtractsIt(path, choice.password), SampleTree()));
    const auto archive = Browse(path, choice.password);
    EXPECT_TRUE(SameTree(ExtractTree(archive, choice.password), SampleTree()));

    ArchiveInfo info;
    Must(archive->GetArchiveInfo(&info));
    EXPECT_EQ((info.flags & ArchiveInfo::kSolid) != 0, choice.solid);
    // Opening without a password fails only when the headers are encrypted. With
    // `SevenZipEncrypted` the list can still be read, and just the contents are closed.
    EXPECT_EQ(TryBrowse(path) == E_ABORT, choice.encryptHeaders);
    // Testing reads the contents, so here any password at all makes the difference.
    EXPECT_EQ(TestArchive(path, std::nullopt) == E_ABORT, choice.password.has_value());
}

// `zip` and `ZIP` both occur, since the case of the type must not matter.
INSTANTIATE_TEST_SUITE_P(
    , NewArchive,
    testing::Values(Creation{"ZipStored", u"zip", 0}, Creation{"ZipBest", u"ZIP", 9},
                    Creation{.name = "ZipEncrypted", .type = u"zip", .password = u"secret"},
                    Creation{.name = "ZipInVolumes", .type = u"zip", .volumeSize = 30'000},
                    Creation{"SevenZipStored", u"7z", 0}, Creation{"SevenZipSolid", u"7z", 7, true},
                    Creation{.name = "SevenZipOnOneThread", .type = u"7z", .multiThread = false},
                    Creation{.name = "SevenZipEncrypted", .type = u"7z", .password = kArchivePassword},
                    Creation{.name = "SevenZipEncryptedHeaders",
                             .type = u"7z",
                             .password = kArchivePassword,
                             .encryptHeaders = true},
                    Creation{.name = "SevenZipInVolumes", .type = u"7z", .level = 1, .volumeSize = 30'000}),
    ByName());

class UpdatedArchive : public testing::TestWithParam<const char*> {};

// Updates an archive by dropping one item, keeping the rest and adding a new one, for each recipe.
// Both the result and the state of the old handler are checked.
TEST_P(UpdatedArchive, KeepsDropsAndAddsItems)
{
    const TempFolder folder;
    const auto archive = Browse(MakeArchive(GetParam(), folder.Get(), SampleTree()), kArchivePassword);
    Tree expected = SampleTree();
    expected.erase("süb/deeper/text");
    const auto host = MakeObject<UpdateHost>(folder / "updated", ItemsOf({{"süb/nëw", ToBytes("new")}}));
    // An item is kept by its index alone and dropped by not being listed. The new name joins
    // `expected` only after this loop, because `IndexOf` could not find it in the old archive.
    for (const auto& [name, data] : expected)
        host->items.push_back({.indexInArchive = IndexOf(archive, name)});
    expected["süb/nëw"] = ToBytes("new");
    const bool encrypted = std::string_view(GetParam()).ends_with("EncryptedHeaders");
    if (encrypted)
        host->password = kArchivePassword;
    // An update must not ask for it.
    host->level = 4;
    // Creating a ZIP file at level 4 gives `E_INVALIDARG`, so success here shows that the update
    // did not use the level.
    Must(As<IDVArchiveCompressFile>(archive)->Compress(host.Get()));

    EXPECT_TRUE(SameTree(TreeAs7zExtractsIt(host->output, host->password), expected));
    // Headers that were encrypted have to stay so in the updated archive, and plain ones plain.
    EXPECT_EQ(TryBrowse(host->output) == E_ABORT, encrypted);
    uint32_t count = 0;
    // A successful update ends the use of the old handler, which then refuses even to count its
    // items.
    EXPECT_EQ(archive->GetNumberOfItems(&count), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(, UpdatedArchive,
                         testing::Values("ZipDeflated", "ZipStreamed", "SevenZipSolid",
                                         "SevenZipEncryptedHeaders"),
                         [](const auto& recipe) { return recipe.param; });

TEST(Compress, RefusesWhatItCannotWrite)
{
    const TempFolder folder;
    // Each call starts from a fresh host with valid items, so the one thing that `choose` changes
    // is what decides the result.
    const auto create = [&](const WCHAR* type, auto&& choose) {
        const auto host = MakeObject<UpdateHost>(folder / "new", ItemsOf(SampleTree()));
        choose(*host);
        return TryCreate(type, host);
    };
    EXPECT_EQ(create(u"rar", [](UpdateHost&) {}), E_FAIL);
    EXPECT_EQ(create(u"zip", [](UpdateHost& host) { host.level = 4; }), E_INVALIDARG);
    EXPECT_EQ(create(u"7z", [](UpdateHost& host) { host.level = 10; }), E_FAIL);
    for (const WCHAR* type : {u"zip", u"7z"}) {
        EXPECT_EQ(create(type, [](UpdateHost& host) { host.volumeSize = 0; }), E_INVALIDARG);
        // An index claims that the item is kept from an old archive, and a new archive has none.
        EXPECT_EQ(create(type, [](UpdateHost& host) { host.items[0].indexInArchive = 0; }), E_INVALIDARG);
        EXPECT_EQ(create(type, [](UpdateHost& host) { host.progress.cancelAt = 1; }), E_ABORT);
        // Declared last in the loop body, so that it affects only the next call and is gone before
        // the next type begins.
        const FileWatch fullDisk(FailChangesAfter(0, kDiskFull));
        EXPECT_EQ(create(type, [](UpdateHost&) {}), kDiskFull);
    }
    // An archive without `kUpdatable`, such as a Tar, can be opened but not updated.
    const auto tar = As<IDVArchiveCompressFile>(Browse(MakeArchive("Tar", folder.Get(), {{"x", {}}})));
    EXPECT_EQ(tar->Compress(MakeObject<UpdateHost>(folder / "new").Get()), E_FAIL);
    // The damage shows in a CRC, and only once the solid block is decoded to leave an item out.
    const Path solid =
        MakeArchive("SevenZipSolid", folder.Get(), {{"a", RandomBytes(300)}, {"b", RandomBytes(300)}});
    // A 7z file starts with a header of 32 bytes and the packed data follows. Offset 64 therefore
    // hits the data of the block and leaves the list of items readable, so `Browse` still
    // succeeds.
    PatchFile(solid, 64, ToBytes("damaged"));
    const auto keepsA = MakeObject<UpdateHost>(folder / "new");
    keepsA->items.push_back({.indexInArchive = IndexOf(Browse(solid), "a")});
    EXPECT_EQ(As<IDVArchiveCompressFile>(Browse(solid))->Compress(keepsA.Get()), ERR_ITEM_CRC);
}

// The folder `no` does not exist, so the update fails before anything is written. Unlike after a
// successful update, the handler must go on working.
TEST(Compress, AnUpdateThatIsRefusedLeavesTheArchiveReadable)
{
    const TempFolder folder;
    const auto archive = Browse(MakeArchive("ZipDeflated", folder.Get(), SampleTree()));
    EXPECT_EQ(As<IDVArchiveCompressFile>(archive)->Compress(MakeObject<UpdateHost>(folder / "no/new").Get()),
              StatusOf(SystemError::FileNotFound));
    EXPECT_TRUE(SameTree(ExtractTree(archive), SampleTree()));
}

TEST(Compress, AnUpdateHoldsItsArchiveFromEveryoneElseAndUpdatesOnlyWhatItRead)
{
    const TempFolder folder;
    const Path path = MakeArchive("ZipDeflated", folder.Get(), SampleTree());
    // Keeps all the sample items and adds one. It returns the status instead of insisting on
    // success, because most callers expect a refusal.
    const auto keepAll = [&](const ComPtr<IDVArchiveBase>& archive, const Path& output) {
        const auto host = MakeObject<UpdateHost>(output, ItemsOf({{"new", ToBytes("new")}}));
        for (const auto& [name, data] : SampleTree())
            host->items.push_back({.indexInArchive = IndexOf(archive, name)});
        return As<IDVArchiveCompressFile>(archive)->Compress(host.Get());
    };
    const HRESULT inUse = StatusOf(SystemError::SharingViolation);

    // Another reader holds it.
    auto reader = Browse(path);
    // Two readers can share the archive, but an update needs it alone, so the open `reader` makes
    // it fail.
    EXPECT_EQ(keepAll(Browse(path), folder / "first"), inUse);
    reader.Reset();

    // Until the handler goes, no one else reads it, and the host can put the new archive in its place.
    auto updated = Browse(path);
    Must(keepAll(updated, folder / "second"));
    // The update is finished, yet `updated` still holds the file; only its release lets others in
    // again.
    EXPECT_EQ(TryBrowse(path), inUse);
    updated.Reset();
    // The update wrote to `second`, so the old archive is unchanged under its own name.
    EXPECT_TRUE(SameTree(ExtractTree(Browse(path)), SampleTree()));

    // What it read is no longer the archive: another has put a new one in its place.
    const auto stale = Browse(path);
    // The rename gives the name to another file while `stale` still has the old one open. An
    // update must notice that the two differ.
    std::filesystem::rename(folder / "second", path);
    EXPECT_EQ(keepAll(stale, folder / "third"), inUse);
    Tree expected = SampleTree();
    expected["new"] = ToBytes("new");
    EXPECT_TRUE(SameTree(TreeAs7zExtractsIt(path), expected));
}

TEST(Compress, EachLevelHasItsPreset)
{
    // Takes the place of the library's encoder and writes down what it is given, as `name=value`
    // in the order of arrival. Numbers stand bare and texts in quotes, so the expected strings
    // also fix the type of each value.
    struct Recorder : LibraryObject<NSevenZip::ISetProperties> {
        HRESULT SetProperties(const wchar_t* const* names, const NSevenZip::PROPVARIANT* values,
                              uint32_t count) noexcept override
        {
            for (uint32_t index = 0; index < count; ++index) {
                const auto number = values[index].UInt32();
                text << names[index] << '=';
                (number ? text << *number : text << std::quoted(*values[index].Text(), L'\'')) << ' ';
            }
            return S_OK;
        }
        std::wostringstream text;
    };
    // `solidAndHidden` switches on both solid blocks and encrypted headers. For 7z, `s` becomes
    // the largest 64-bit number of bytes, or `0B` when not solid. The other kinds get no `s`, and
    // ZIP gets no `he` even when both are on.
    const struct {
        ArchiveKind kind;
        uint32_t level;
        bool solidAndHidden;
        std::wstring_view expected;
    } cases[] = {
        {ArchiveKind::SevenZip, 0, false, L"x=0 s='0B' mt=1 "},
        {ArchiveKind::SevenZip, 5, true, L"he='on' x=5 d=24 fb=32 s='18446744073709551615B' mt=1 "},
        {ArchiveKind::SevenZip, 9, false, L"x=9 d=26 fb=64 s='0B' mt=1 "},
        {ArchiveKind::Qpa, 1, false, L"x=1 d=15 fb=32 mt=1 "},
        {ArchiveKind::Qpa, 7, true, L"he='on' x=7 d=18 fb=64 mt=1 "},
        {ArchiveKind::Zip, 9, true, L"x=9 fb=128 mt=1 "},
    };
    for (const auto& choice : cases) {
        const auto host = MakeObject<UpdateHost>("");
        host->level = choice.level;
        host->solid = host->encryptHeaders = choice.solidAndHidden;
        // Every row has a password, so a missing `he` comes from the choice or the kind and not
        // from the lack of a password.
        host->password = u"secret";
        const auto recorder = MakeObject<Recorder>();
        Must(SetCompressionProperties(choice.kind, *recorder, *host));
        EXPECT_EQ(recorder->text.str(), choice.expected);
    }
}

// Writes through a stream that is cut into volumes of 100 bytes and looks at the files that
// result.
class Volumes : public testing::Test {
protected:
    std::vector<size_t> Sizes() const
    {
        std::vector<size_t> sizes;
        for (const auto& [name, bytes] : ReadTree(folder.Get()))
            sizes.push_back(bytes.size());
        return sizes;
    }

    // Must be declared before `stream`, which needs the folder when it is built and is destroyed
    // before the folder goes.
    const TempFolder folder;
    const ComPtr<IOutStream> stream =
        MakeObject<NDV7Z::CMultiOutStream>(100, *MakeObject<UpdateHost>(folder / "v"));
};

TEST_F(Volumes, AreFetchedOnlyWhenAByteFallsIntoThem)
{
    Must(WriteAll(*stream, RandomBytes(200)));
    // Exactly 200 bytes fill two volumes, and no empty third one appears.
    EXPECT_THAT(Sizes(), testing::ElementsAre(100, 100));
    Must(WriteAll(*stream, RandomBytes(50)));
    // Seeking behind the end creates nothing. Only the byte written at 450 does: it falls at
    // offset 50 of the fifth volume, which so gets 51 bytes, while the third is filled up and the
    // fourth made whole.
    Must(SeekTo(*stream, 450));
    EXPECT_THAT(Sizes(), testing::ElementsAre(100, 100, 50));
    Must(WriteAll(*stream, ToBytes("x")));
    EXPECT_THAT(Sizes(), testing::ElementsAre(100, 100, 100, 100, 51));

    // Two bytes from position 99 cross a border: the first ends volume one, the second begins
    // volume two.
    Must(SeekTo(*stream, 99));
    Must(WriteAll(*stream, ToBytes("ab")));
    EXPECT_EQ(ReadFile(folder / "v.001").back(), 'a');
    EXPECT_EQ(ReadFile(folder / "v.002").front(), 'b');
}

TEST_F(Volumes, ANewSizeTouchesNoneBehindTheEnd)
{
    Must(stream->SetSize(300));
    EXPECT_THAT(Sizes(), testing::ElementsAre(100, 100, 100));
    Must(stream->SetSize(150));
    // The new end lies 50 bytes into the second volume, which is cut there. The third keeps its
    // 100 bytes, although they no longer belong to the stream.
    EXPECT_THAT(Sizes(), testing::ElementsAre(100, 50, 100));

    uint64_t position = 0;
    Must(stream->Seek(0, STREAM_SEEK_END, &position));
    EXPECT_EQ(position, 150u);
    EXPECT_EQ(stream->Seek(0, 3, nullptr), E_INVALIDARG);
    // The refused call before it left the position at 150, so this would lead to -1.
    EXPECT_EQ(stream->Seek(-151, STREAM_SEEK_CUR, nullptr), StatusOf(SystemError::NegativeSeek));
}

} // namespace
} // namespace NTest
