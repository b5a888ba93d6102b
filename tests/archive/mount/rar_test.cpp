// Mounting RAR archives whose items have to be decoded.
#include "mounting.h"

#include "archivelib/rar/rar_format.h"
#include "support/rar_writer.h"

#include <random>

using namespace NDVModule;
using enum NTest::RarMethod;

namespace NTest {
namespace {

struct RarLayout {
    const char* name;
    RarOptions options;
};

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
    const auto archive = MountArchive(WriteRar(folder / "x.rar", items, GetParam().options).front());

    std::mt19937 random(1);
    for (const RarItem& item : items | std::views::reverse) {
        for (int round = 0; round < 10; ++round) {
            const size_t offset = random() % (item.data.size() + 1);
            const size_t size = random() % 200'000;
            ASSERT_TRUE(SameBytes(ReadItem(ReaderOf(archive, item.name), offset, size),
                                  Slice(item.data, offset, size)))
                << item.name;
        }
    }
}

TEST(MountedRarItems, BeforeTheDamageInASolidStreamAreStillRead)
{
    const TempFolder folder;
    const Tree tree{{"a", CompressibleBytes(50'000, 1)},
                    {"b", CompressibleBytes(50'000, 2)},
                    {"c", CompressibleBytes(50'000, 3)}};
    const Path file = WriteRar(folder / "x.rar", RarItemsOf(tree, Ppm), {.solid = true}).front();
    PatchFile(file, file_size(file) * 6 / 10, RandomBytes(8));
    const auto archive = MountArchive(file);

    for (const char* name : {"c", "b"}) {
        uint8_t byte = 0;
        EXPECT_THAT(ReaderOf(archive, name)->Read(0, 1, &byte, nullptr),
                    testing::AnyOf(ERR_ITEM_DATA, ERR_ITEM_CRC));
    }
    EXPECT_TRUE(SameBytes(ReadItem(ReaderOf(archive, "a"), 0, 50'000), tree.at("a")));
}

TEST(MountedRarItems, OfVersionFiveAreListedButNeitherExtractedNorMounted)
{
    Bytes rar{'R', 'a', 'r', '!', 0x1A, 7, 1, 0};
    const auto addHeader = [&](Bytes fields) {
        fields.insert(fields.begin(), static_cast<uint8_t>(fields.size()));
        Append(rar, Le32(NRar::Checksum(fields)));
        Append(rar, fields);
    };
    addHeader({/*main*/ 1, 0, 0});
    addHeader({/*file*/ 2, /*with data*/ 2, /*packed*/ 4, 0, /*size*/ 9, 0, /*method 3*/ 0x80, 3, 0,
               /*name*/ 1, 'a'});
    Append(rar, RandomBytes(4));
    addHeader({/*end*/ 5, 0, 0});
    const TempFolder folder;
    const Path file = WriteFile(folder / "x.rar", rar);

    const auto archive = Browse(file);
    EXPECT_THAT(ItemNames(archive), testing::ElementsAre("a"));
    const auto host = MakeObject<ExtractHost>();
    EXPECT_EQ(As<IDVArchiveExtractToStream>(archive)->Test(nullptr, UINT32_MAX, host.Get()), S_OK);
    EXPECT_EQ(host->results.at(0), HRESULT{kItemUnsupportedMethod});
    EXPECT_EQ(TryMount(file), E_FAIL) << "every format declines it";
}

} // namespace
} // namespace NTest
