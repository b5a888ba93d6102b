// Mounting RAR archives whose items have to be decoded.
#include "mounting.h"

#include "archivelib/rar/rar_format.h"
#include "platform/text.h"
#include "support/rar5_writer.h"
#include "support/rar_writer.h"

#include <random>

using namespace NDVModule;
using enum NTest::RarMethod;

namespace NTest {
namespace {

/// Reads each item, the last first, at ten random offsets.
template <class Item>
void ReadAtRandomOffsets(const ComPtr<IDVArchiveBase>& archive, const std::vector<Item>& items)
{
    // The fixed seed gives the same offsets in each run, so a failure can be repeated.
    std::mt19937 random(1);
    // Going backwards is the hard order for a solid archive, where an earlier item lies behind the
    // point that decoding has reached.
    for (const Item& item : items | std::views::reverse) {
        for (int round = 0; round < 10; ++round) {
            // The added one keeps the divisor from being zero for an empty item, and also allows
            // an offset exactly at the end.
            const size_t offset = random() % (item.data.size() + 1);
            const size_t size = random() % 200'000;
            // Sizes may reach past the end, where the read must come back as short as the slice
            // does. A failed assertion leaves only this helper, so callers that loop over layouts
            // wrap it in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(SameBytes(ReadItem(ReaderOf(archive, item.name), offset, size),
                                  Slice(item.data, offset, size)))
                << item.name;
        }
    }
}

/// Reads each item whole, in order from its start, 64 KiB at a time.
template <class Item>
void ReadEachInOrder(const ComPtr<IDVArchiveBase>& archive, const std::vector<Item>& items)
{
    for (const Item& item : items) {
        if (item.name.ends_with('/'))
            continue;
        const auto reader = ReaderOf(archive, item.name);
        Bytes whole;
        // The last piece may ask for more than is left. For an empty item the loop does not run at
        // all, and nothing is compared with nothing.
        for (size_t offset = 0; offset < item.data.size(); offset += 64 * KiB)
            Append(whole, ReadItem(reader, offset, 64 * KiB));
        EXPECT_TRUE(SameBytes(whole, item.data)) << item.name;
    }
}

struct RarLayout {
    const char* name;
    RarOptions options;
};

// At 100'001 bytes a volume cannot hold the stored item of 150'000, so its data goes on in the
// next one.
const RarLayout kLayouts[] = {
    {"Volumes", {.volumeSize = 100'001}},
    {"EncryptedVolumes", {.volumeSize = 100'001, .password = kArchivePassword, .encryptHeaders = true}},
    {"Solid", {.solid = true}},
    {"SolidEncrypted", {.solid = true, .password = kArchivePassword}},
};

class MountedRar : public testing::TestWithParam<RarLayout> {};
INSTANTIATE_TEST_SUITE_P(, MountedRar, testing::ValuesIn(kLayouts), ByName());

TEST_P(MountedRar, ItemsOfEveryMethodReadAtRandomOffsets)
{
    // In a solid archive, the stream goes on across the items that are not part of it.
    const std::vector<RarItem> items{{"text", CompressibleBytes(100'000), Mixed},
                                     {"folder/"},
                                     {"stored", RandomBytes(150'000)},
                                     {"empty", {}, Lz},
                                     {"indexed", ItemBytes(6 * MiB), Lz},
                                     {"text again", CompressibleBytes(50'000), Ppm}};
    const TempFolder folder;
    // The archive is declared after the folder and so is released first, before its files are
    // deleted.
    const auto archive = MountArchive(WriteRar(folder / "x.rar", items, GetParam().options).front());

    ReadAtRandomOffsets(archive, items);
    // Read in order from its start, a sound item is checked at its end, and passes.
    ReadEachInOrder(archive, items);
}

TEST(MountedRarItems, BeforeTheDamageInASolidStreamAreStillRead)
{
    const TempFolder folder;
    const Tree tree{{"a", CompressibleBytes(50'000, 1)},
                    {"b", CompressibleBytes(50'000, 2)},
                    {"c", CompressibleBytes(50'000, 3)}};
    // The sum of the items is far below 6 MiB, so the mount decodes nothing and does not notice
    // the damage.
    const Path file = WriteRar(folder / "x.rar", RarItemsOf(tree, Ppm), {.solid = true}).front();
    // The three items are alike in size and should each take about a third of the file, so 60
    // percent lies within `b`. Multiplying before dividing keeps the integer result from becoming
    // zero.
    PatchFile(file, file_size(file) * 6 / 10, RandomBytes(8));
    const auto archive = MountArchive(file);

    // Decoding `c` depends on all that comes before it in the solid stream, so it fails together
    // with `b` although its own bytes are unchanged.
    for (const char* name : {"c", "b"}) {
        uint8_t byte = 0;
        EXPECT_THAT(ReaderOf(archive, name)->Read(0, 1, &byte, nullptr),
                    testing::AnyOf(ERR_ITEM_DATA, ERR_ITEM_CRC));
    }
    // The failures above must not spoil the reader for items that end before the damage.
    EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "a"), 0, 50'000), tree.at("a")));
}

TEST(MountedRar5, StoredItemsReadAtRandomOffsetsAcrossVolumes)
{
    const std::vector<Rar5Item> items{{"a", RandomBytes(300'000, 1)},
                                      {"folder/"},
                                      {"folder/b", RandomBytes(5000, 2)},
                                      {"empty", {}},
                                      {"c", ItemBytes(7 * MiB)}};
    // The folder is still written into the archive, but is left out of the list that is read.
    std::vector<Rar5Item> files;
    std::ranges::copy_if(items, std::back_inserter(files),
                         [](const Rar5Item& item) { return !item.name.ends_with('/'); });
    for (const Rar5Options& options : {Rar5Options{}, Rar5Options{.volumeSize = 100'001},
                                       Rar5Options{.volumeSize = 1 * MiB, .hash = Rar5Hash::Blake2sp}}) {
        // A new folder for each round keeps volumes of the previous set from being taken for part
        // of this one.
        const TempFolder folder;
        const auto archive = MountArchive(WriteRar5(folder / "x.rar", items, options).front());
        ASSERT_NO_FATAL_FAILURE(ReadAtRandomOffsets(archive, files));
        // Read in order, each item is checked at its end against the hash of its last part.
        ReadEachInOrder(archive, files);
    }
}

TEST(MountedRar5, AStoredItemWithOneByteChangedFailsWhenReadInOrderAndAfter)
{
    const Bytes data = RandomBytes(300'000, 1);
    const TempFolder folder;
    const Path file = WriteRar5(folder / "x.rar", {{"a", data}}).front();
    Bytes changed = ReadFile(file);
    // The item is stored, so its bytes appear unchanged in the archive and can be found by a
    // sample from the middle.
    const size_t at = TextOf(changed).find(TextOf(Slice(data, 150'000, 16)));
    ASSERT_NE(at, std::string_view::npos);
    // Only data changes and the headers stay as they were, so the mount still succeeds.
    changed[at] ^= 1;
    WriteFile(file, changed);
    const auto archive = MountArchive(file);

    const auto reader = ReaderOf(archive, "a");
    Bytes piece(64 * KiB);
    HRESULT status = S_OK;
    // Reading must be in order and reach the end for the checksum to be compared. The 300'000
    // bytes take five pieces, the last one starting at 262'144.
    for (uint64_t offset = 0; offset < data.size() && status == S_OK; offset += piece.size())
        status = reader->Read(offset, static_cast<uint32_t>(piece.size()), piece.data(), nullptr);
    EXPECT_EQ(status, ERR_ITEM_CRC);
    // The first byte was never changed, but once the item is known to be damaged, nothing of it is
    // served.
    EXPECT_EQ(reader->Read(0, 1, piece.data(), nullptr), ERR_ITEM_CRC);
}

TEST(MountedRar5, CompressedItemsReadAtRandomOffsets)
{
    // In a solid archive, the stream goes on across the items that are not part of it.
    const std::vector<Rar5Item> items{{"text", CompressibleBytes(100'000), true},
                                      {"stored", RandomBytes(150'000, 2)},
                                      {"empty", {}, true},
                                      {"indexed", ItemBytes(6 * MiB), true},
                                      {"code", RandomBytes(70'000, 3), true, Rar5Filter::E8E9}};
    // The volumes are tested without solid compression, since those two are not supported
    // together. The RAR 5 writer takes its password as UTF-8, hence the conversion.
    for (const Rar5Options& options :
         {Rar5Options{.volumeSize = 100'001},
          Rar5Options{.solid = true, .password = NPlatform::ToUtf8(kArchivePassword)}}) {
        const TempFolder folder;
        const auto archive = MountArchive(WriteRar5(folder / "x.rar", items, options).front());
        ASSERT_NO_FATAL_FAILURE(ReadAtRandomOffsets(archive, items));
    }
}

} // namespace
} // namespace NTest
