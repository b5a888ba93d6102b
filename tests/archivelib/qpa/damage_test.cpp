/*
 * Tests that damaged or forged QPA archives are refused with the right status and never give wrong
 * data. Make must come first in a test that uses the fixture's helpers: it keeps the sound archive
 * and its header in memory. FlipBit and Forge start from that copy and rewrite the file, so damage
 * does not add up from one call to the next. TryBrowse then shows what is noticed on opening, and
 * TryExtract what shows up only when the data is decoded.
 */
#include "archivelib/qpa/block.h"
#include "support/engine.h"
#include "support/qpa_archives.h"

using namespace NDVModule;
using namespace NArchiveLib::NQpa;

namespace NTest {
namespace {

constexpr size_t kChunk = 32 * KiB;
const String kPassword = u"secret";

/// Holds one item of three chunks.
class DamagedQpa : public testing::Test {
protected:
    void Make(const QpaOptions& options)
    {
        sound_ = ReadFile(MakeQpa(path_, {{"item", data_}}, options));
        header_ = *RecordAt<Header>(sound_);
    }

    void FlipBit(size_t offset)
    {
        Bytes file = sound_;
        // The bit depends on the offset, so a run over the file does not always hit the same one:
        // offset 13 flips bit 5.
        file[offset] ^= 1 << offset % 8;
        WriteFile(path_, file);
    }

    /// Changes the body of a block as an attacker would, with a CRC to match. It leaves the rest as it is.
    void Forge(uint64_t offset, uint64_t size, uint64_t number, const std::function<void(Bytes&)>& change)
    {
        // The old CRC at the end is cut off, and SealBlock adds the new one. The change must keep
        // the length of the body, since the block is patched over the old one in place.
        Bytes block = Slice(sound_, offset, size - sizeof(Le32));
        change(block);
        SealBlock(block, number, std::nullopt);
        PatchFile(WriteFile(path_, sound_), offset, block);
    }

    void ForgeEntry(const std::function<void(DirectoryEntry&)>& change)
    {
        Forge(header_.DirectoryOffset(), header_.directorySize, kDirectoryBlock, [&](Bytes& body) {
            DirectoryEntry entry = *RecordAt<DirectoryEntry>(body);
            change(entry);
            std::ranges::copy(BytesOf(entry), body.begin());
        });
    }

    uint64_t EndOfChunk(size_t number) const
    {
        // The ends of the first two chunks stand just before the directory, 16 and 8 bytes ahead
        // of it, and count from the start of the items. The number must be 0 or 1, as 2 would read
        // from the directory itself.
        return header_.ItemsOffset() +
               *RecordAt<Le64>(sound_, header_.DirectoryOffset() - (2 - number) * sizeof(Le64));
    }

    /// Whatever comes out must be right.
    HRESULT TryExtract(const ComPtr<IDVArchiveBase>& archive) const
    {
        const auto host = MakeObject<ExtractHost>();
        host->password.text = kPassword;
        RETURN_IF_FAILED(As<IDVArchiveExtractToStream>(archive)->Extract(nullptr, kAllItems, host.Get()));
        // Only as many bytes as came out are compared, so an extraction may stop early but may not
        // deliver a wrong byte.
        EXPECT_TRUE(SameBytes(host->data[0], Slice(data_, 0, host->data[0].size())));
        return host->results.at(0);
    }

    const TempFolder folder_;
    const Path path_ = folder_ / "x.qpa";
    // Whole patterns of 20 bytes are appended until the size is reached, so this holds 65,640
    // bytes: two full chunks and one of 104.
    const Bytes data_ = Repeated(RandomBytes(20), 2 * kChunk + 100);
    Bytes sound_;
    Header header_{};

private:
    /// It packs into so few bytes that each of them can be damaged in turn.
    static Bytes Repeated(const Bytes& pattern, size_t size)
    {
        Bytes data;
        while (data.size() < size)
            Append(data, pattern);
        return data;
    }
};

TEST_F(DamagedQpa, EveryChangedByteAndEveryCutGivesTheStatusOfItsPlace)
{
    Make({.comment = u"Hi"});
    const auto keepsTheLibraryLoaded = Browse(WriteFile(folder_ / "sound.qpa", sound_));
    // The regions follow one another in the file: header, comment, items, directory. The version
    // must be judged before the header as a whole, since it has a status of its own. Damage among
    // the items goes unnoticed on opening, so there Browse has to succeed.
    for (size_t offset = sizeof kSignature; offset < sound_.size(); ++offset) {
        SCOPED_TRACE(offset);
        FlipBit(offset);
        if (offset == offsetof(Header, version))
            EXPECT_EQ(TryBrowse(path_), ERR_QPA_VERSION_NOT_SUPPORT);
        else if (offset < sizeof(Header))
            EXPECT_EQ(TryBrowse(path_), ERR_QPA_HEADER_INVALID);
        else if (offset < header_.ItemsOffset())
            EXPECT_EQ(TryBrowse(path_), WARNING_QPA_COMMENT_INVALID);
        else if (offset < header_.DirectoryOffset())
            EXPECT_THAT(TryExtract(Browse(path_)), testing::AnyOf(ERR_ITEM_CRC, ERR_ITEM_DATA));
        else
            EXPECT_EQ(TryBrowse(path_), ERR_QPA_FILEINFO_INVLAID);

        // Even with its header complete, a cut file is shorter than that header says, so the
        // header is blamed wherever the cut lies.
        EXPECT_EQ(TryBrowse(WriteFile(path_, Slice(sound_, 0, offset))), ERR_QPA_HEADER_INVALID);
    }
    const Path notAVolume = WriteFile(folder_ / "photos2001", Slice(sound_, 0, sizeof(Header)));
    EXPECT_EQ(TryBrowse(notAVolume), ERR_QPA_HEADER_INVALID);
}

TEST_F(DamagedQpa, ABadCommentIsOnlyAWarning)
{
    Make({.comment = u"Hi"});
    FlipBit(sizeof(Header));
    ComPtr<IDVArchiveCompressFile> handler;
    Must(Factory()->CreateArchive(u"qpa", handler.PutVoid()));
    // Open returns the warning and still leaves the handler usable, which the extraction that
    // follows proves.
    EXPECT_EQ(As<IDVFormatOpen>(handler)->Open(path_.u16string().c_str(), nullptr),
              WARNING_QPA_COMMENT_INVALID);
    EXPECT_EQ(TryExtract(As<IDVArchiveBase>(handler)), S_OK);
}

TEST_F(DamagedQpa, AMountStillReadsTheOtherChunks)
{
    Make({});
    // The end of chunk 0 is the start of chunk 1, so this damages the middle chunk.
    FlipBit(EndOfChunk(0) + 10);
    const auto mounted = Mount<IDVArchiveBase>(path_);
    const auto reader = ReaderOf(mounted, "item");
    Bytes buffer(100);
    // The range takes 50 bytes from the sound chunk 0 and 50 from the damaged chunk 1, and fails
    // as a whole. The failure must not spoil the later reads of chunks 0 and 2.
    EXPECT_EQ(reader->Read(kChunk - 50, 100, buffer.data(), nullptr), ERR_ITEM_CRC);
    EXPECT_TRUE(SameBytes(ReadItem(reader, 0, kChunk), Slice(data_, 0, kChunk)));
    EXPECT_EQ(reader->Read(kChunk, 100, buffer.data(), nullptr), ERR_ITEM_CRC);
    EXPECT_EQ(ReadItem(reader, 2 * kChunk, 100), Slice(data_, 2 * kChunk, 100));
}

TEST_F(DamagedQpa, ForgedCiphertextAndSizesAreNoticed)
{
    Make({.level = 0, .password = kPassword});
    Forge(header_.ItemsOffset(), header_.itemsSize, 0, [](Bytes& body) { body[100] ^= 1; });
    EXPECT_EQ(TryExtract(Browse(path_)), ERR_ITEM_CRC);

    // The password given is right, yet a wrong size in an encrypted item is answered with the
    // password's status. An unencrypted item with a wrong size gives ERR_ITEM_DATA instead, as the
    // last test shows.
    ForgeEntry([](DirectoryEntry& entry) { entry.size = entry.size - 1; });
    EXPECT_EQ(TryExtract(Browse(path_)), ERR_ITEM_PASSWORD);
}

TEST_F(DamagedQpa, AnEncryptedItemCannotBePassedOffAsAHiddenDirectory)
{
    // Someone gets a file into an archive whose password they do not know.
    const Bytes planted = WriteDirectory(std::array{Item{.path = u"forged"}});
    const Bytes sound = ReadFile(MakeQpa(path_, {{"item", planted}}, {.level = 0, .password = kPassword}));
    Header header = *RecordAt<Header>(sound);
    const Bytes chunk = Slice(sound, header.ItemsOffset(), header.itemsSize);
    header.flags = Header::kHiddenDirectory;
    // The item's lock follows its directory entry. Copied into the header, it presents the item's
    // encrypted bytes as a directory under the same password.
    header.directoryLock = *RecordAt<Lock>(sound, header.DirectoryOffset() + sizeof(DirectoryEntry));
    header.commentSize = planted.size();
    header.itemsSize = 0;
    header.directorySize = chunk.size();
    // The CRC is computed after the last change to the header. Otherwise the header would be
    // refused and the directory never looked at.
    header.crc = HeaderCrc(header);

    Bytes forged;
    Append(forged, header);
    forged.resize(header.DirectoryOffset());
    Append(forged, chunk);
    EXPECT_EQ(TryBrowse(WriteFile(path_, forged), kPassword), ERR_QPA_FILEINFO_INVLAID);
}

TEST_F(DamagedQpa, AForgedDirectoryOrFrameIsRefused)
{
    Make({});
    // Each of these contradicts the rest of the archive and must be refused on opening, before
    // sizes such as ~0 are used to reserve memory or find data.
    const std::function<void(DirectoryEntry&)> forgeries[] = {
        [](DirectoryEntry& entry) { entry.size = ~uint64_t{0}; },
        [](DirectoryEntry& entry) { entry.size = 0; },
        [](DirectoryEntry& entry) { entry.packedSize = ~uint64_t{0}; },
        [](DirectoryEntry& entry) { entry.packedSize = entry.packedSize - 1; },
        [](DirectoryEntry& entry) { entry.attributes = FILE_ATTRIBUTE_DIRECTORY; },
        [](DirectoryEntry& entry) { entry.flags = DirectoryEntry::kEncrypted; },
        [](DirectoryEntry& entry) { entry.chunkShift = 40; },
        [](DirectoryEntry& entry) { entry.pathSize = ~uint32_t{1}; },
    };
    for (const auto& forgery : forgeries) {
        ForgeEntry(forgery);
        EXPECT_EQ(TryBrowse(path_), ERR_QPA_FILEINFO_INVLAID) << &forgery - forgeries;
    }

    // A size of 65,641 still takes three chunks, so the archive opens. Only decoding the last
    // chunk shows that it holds 104 bytes and not 105.
    ForgeEntry([](DirectoryEntry& entry) { entry.size = entry.size + 1; });
    EXPECT_EQ(TryExtract(Browse(path_)), ERR_ITEM_DATA);
}

} // namespace
} // namespace NTest
