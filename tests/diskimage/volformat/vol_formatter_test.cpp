#include "diskimage/volformat/aplib.h"
#include "diskimage/volformat/fat32_layout.h"
#include "diskimage/volformat/vol_formatter.h"
#include "frame/blocks.h"
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/programs.h"

using namespace NDVModule;
using namespace NVOL;
using testing::HasSubstr;

namespace NTest {
namespace {

/// A disk that is a plain sparse file, which other programs can work on.
class RawDisk final : public DiskImage<IDiskImageHandler> {
public:
    explicit RawDisk(uint64_t size)
    {
        readOnly_ = true;
        volumeSizeBytes_ = RoundUp(size, kDiskSectorSize);
        // Growing an empty file leaves a hole that reads as zeros, so even a 32 GiB disk takes
        // little real space.
        std::filesystem::resize_file(WriteFile(path, ""), volumeSizeBytes_);
    }

    HRESULT ReadDiskSectors(uint32_t, uint32_t, void*) noexcept override { return E_NOTIMPL; }

    HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept override
    {
        // The map's size serves as the index of the next write, counting from 0. A refused write
        // is not recorded, so the later ones are refused too. An unset failingWrite equals no
        // size, and nothing fails.
        if (writes.size() == failingWrite)
            return kDiskFull;
        const ByteView data = BytesAt(buffer, SectorsToBytes(count));
        writes[sector].assign(data.begin(), data.end());
        PatchFile(path, SectorsToBytes(sector), data);
        return S_OK;
    }

    const TempFolder folder;
    const Path path = folder / "disk";
    std::map<uint32_t, Bytes> writes; ///< By their first sector.
    std::optional<size_t> failingWrite;
};

ComPtr<RawDisk> Formatted(uint32_t fsType, uint64_t size)
{
    const auto disk = MakeObject<RawDisk>(size);
    Must(FormatVolume(disk.Get(), fsType, size));
    return disk;
}

TEST(VolumeFormatter, Fat32OfEverySizeStepIsSoundAndTakesFiles)
{
    // Just above the first three steps, the next cluster size would leave too few clusters for FAT32.
    const std::pair<uint64_t, int> sectorsPerCluster[] = {
        {64 * MiB, 1},       {64 * MiB + 1, 1},    {65 * MiB, 2},        {128 * MiB + 512, 2},
        {129 * MiB, 4},      {256 * MiB + 512, 4}, {257 * MiB, 8},       {8 * GiB, 8},
        {8 * GiB + 512, 16}, {16 * GiB, 16},       {16 * GiB + 512, 32}, {32 * GiB, 32}};
    const Bytes data = RandomBytes(100'000);
    for (const auto& [size, expected] : sectorsPerCluster) {
        SCOPED_TRACE(size);
        const auto disk = Formatted(kFsFat32, size);
        const auto boot = *RecordAt<Fat32BootSector>(disk->writes.at(0));
        EXPECT_EQ(boot.bios.sectorsPerCluster, expected);
        // A size that ends inside a sector counts that sector: 64 MiB + 1 gives 131073.
        EXPECT_EQ(boot.bios.totalSectors, DivideRoundingUp(size, 512));
        // The map is sorted by sector, so this demands exactly three starting sectors: the
        // reserved area at 0, the first FAT at 32 and the second right behind it.
        EXPECT_THAT(disk->writes, testing::ElementsAre(testing::Key(0), testing::Key(32),
                                                       testing::Key(32 + boot.fatSectors)));
        // Sectors 0 to 2 must be repeated at 6 to 8, where FAT32 keeps its backup boot sectors.
        EXPECT_EQ(Slice(disk->writes.at(0), 0, 3 * 512), Slice(disk->writes.at(0), 6 * 512, 3 * 512));
        MustRun({"fsck.fat", "-n", disk->path});

        // The 100,000 bytes fill 196 clusters at 1 sector each and still 7 at 32 sectors, so a
        // chain in the FAT is needed at every size.
        MustRun({"mcopy", "-i", disk->path, WriteFile(disk->folder / "file", data), "::a long name.bin"});
        EXPECT_TRUE(SameBytes(ToBytes(MustRun({"mtype", "-i", disk->path, "::a long name.bin"})), data));
        MustRun({"fsck.fat", "-n", disk->path});
    }
}

TEST(VolumeFormatter, NtfsOfEverySizeIsSoundAndTakesFiles)
{
    const Bytes data = RandomBytes(100'000);
    for (uint64_t size = 512 * MiB; size <= 32 * GiB; size *= 2) {
        SCOPED_TRACE(size);
        const auto disk = Formatted(kFsNtfs, size);
        // Twelve is also the number of writes that the test of failed writes steps through; the
        // two must change together.
        EXPECT_EQ(disk->writes.size(), 12);
        EXPECT_THAT(MustRun({"ntfsfix", "-n", disk->path}), HasSubstr("alternate boot sector... OK"));
        MustRun({"ntfsresize", "--info", "--force", disk->path});

        MustRun({"ntfscp", disk->path, WriteFile(disk->folder / "file", data), "Größe.bin"});
        EXPECT_TRUE(SameBytes(ToBytes(MustRun({"ntfscat", disk->path, "Größe.bin"})), data));
        MustRun({"ntfsresize", "--info", "--force", disk->path});

        // With its first sector lost, the volume is found again by the copy in its last.
        PatchFile(disk->path, 0, Bytes(512));
        // Run without -n, ntfsfix may change the image, so the steps after this one work on the
        // repaired volume.
        EXPECT_THAT(MustRun({"ntfsfix", disk->path}), HasSubstr("The alternate bootsector is usable"));
        // ntfsfix leaves the volume marked for a check, which only Windows clears.
        EXPECT_TRUE(SameBytes(ToBytes(MustRun({"ntfscat", "--force", disk->path, "Größe.bin"})), data));
        MustRun({"ntfsfix", "-n", disk->path});
    }
}

TEST(VolumeFormatter, NtfsSystemFilesAreWhatOtherProgramsExpect)
{
    const auto disk = Formatted(kFsNtfs, 2 * GiB);
    const auto peer = MakeObject<RawDisk>(8 * MiB);
    MustRun({"mkntfs", "--fast", "--force", peer->path});
    const auto contents = [](const ComPtr<RawDisk>& volume, const char* name) {
        return ToBytes(MustRun({"ntfscat", volume->path, name}));
    };

    EXPECT_TRUE(SameBytes(contents(disk, "$AttrDef"), contents(peer, "$AttrDef")));
    // Later versions of Windows know more capitals, but none below U+0180.
    const Bytes upcase = contents(disk, "$UpCase");
    EXPECT_TRUE(SameBytes(Slice(upcase, 0, 2 * 0x180), Slice(contents(peer, "$UpCase"), 0, 2 * 0x180)));
    // The table has one 16-bit capital for each code unit, so a letter's entry is at twice its
    // value: я is U+044F, at byte 2206. These four lie beyond the part compared above.
    for (const auto& [letter, capital] : {std::pair(u'я', u'Я'), {u'ς', u'Σ'}, {u'ỹ', u'Ỹ'}, {u'ｚ', u'Ｚ'}})
        EXPECT_EQ(RecordAt<WCHAR>(upcase, 2 * letter), capital);

    EXPECT_EQ(
        MustRun({"ntfsls", "--system", disk->path}),
        "$AttrDef\n$BadClus\n$Bitmap\n$Boot\n$Extend\n$LogFile\n$MFT\n$MFTMirr\n$Secure\n$UpCase\n$Volume\n");
    EXPECT_EQ(MustRun({"ntfsls", "--system", "--path", "$Extend", disk->path}), "$ObjId\n$Quota\n$Reparse\n");
    EXPECT_THAT(MustRun({"ntfsrecover", "--no-action", "--verbose", disk->path}),
                HasSubstr("Volume is clean"));
    EXPECT_THAT(MustRun({"ntfssecaudit", "-a", disk->path}), HasSubstr("No errors were found"));
    MustRun({"7z", "t", disk->path});
}

TEST(VolumeFormatter, WritesNothingForOtherSizesAndFileSystems)
{
    // The sizes lie just outside the accepted FAT32 range, or below, between and above the
    // accepted NTFS sizes. FAT16 is no error: the call succeeds and leaves the disk alone.
    const struct {
        uint32_t fsType;
        uint64_t size;
        HRESULT status;
    } cases[] = {{kFsFat32, 64 * MiB - 1, E_INVALIDARG}, {kFsFat32, 32 * GiB + 1, E_INVALIDARG},
                 {kFsNtfs, 256 * MiB, E_INVALIDARG},     {kFsNtfs, 768 * MiB, E_INVALIDARG},
                 {kFsNtfs, 64 * GiB, E_INVALIDARG},      {kFsFat16, 1 * GiB, S_OK}};
    for (const auto& [fsType, size, status] : cases) {
        const auto disk = MakeObject<RawDisk>(size);
        // The disk rounds 64 MiB - 1 up to a full 64 MiB, so that refusal must come from the size
        // passed here.
        EXPECT_EQ(FormatVolume(disk.Get(), fsType, size), status) << size;
        EXPECT_THAT(disk->writes, testing::IsEmpty());
    }
    // A missing disk matters only for a file system that would be formatted.
    EXPECT_EQ(FormatVolume(nullptr, kFsOther, 1 * GiB), S_OK);
    EXPECT_EQ(FormatVolume(nullptr, kFsNtfs, 1 * GiB), E_INVALIDARG);
}

TEST(VolumeFormatter, AFailedWriteEndsTheFormat)
{
    // 512 MiB suits both file systems, and the counts are the numbers of writes of a whole format.
    // An index at or past the count would hit no write, and the format would succeed.
    for (const auto& [fsType, writeCount] : {std::pair(kFsFat32, 3u), std::pair(kFsNtfs, 12u)}) {
        for (size_t failing = 0; failing < writeCount; ++failing) {
            const auto disk = MakeObject<RawDisk>(512 * MiB);
            disk->failingWrite = failing;
            EXPECT_EQ(FormatVolume(disk.Get(), fsType, 512 * MiB), kDiskFull) << failing;
        }
    }
}

TEST(Aplib, DecodesEveryCodeAndStaysInsideItsBuffers)
{
    // Put together by hand, so that the depacker does not merely agree with our packer.
    // clang-format off
    const Bytes packed{
        'a',
        0b0'0'110'111, 'b', 'c', 3 << 1 | 1, // two literals; 3 bytes from offset 3; a single byte
        0b0010'10'00,                        // from offset 2; a match at the last offset
        0b10'10'00'00, 1,                    // of 3 bytes; a match of 2 + 2 bytes from offset 1
        0b111'0000'1,                        // a zero byte;
        0b10'000000, 0};                     // the end
    // clang-format on
    const Bytes expected = ToBytes({"abcabcbbcbbbbb", 15});

    // The codes yield a, b, c, abc, b, bcb, bbbb and a zero byte: 1 + 1 + 1 + 3 + 1 + 3 + 4 + 1 =
    // 15. The match of four reaches back one byte and so overlaps its own output; it comes out
    // right only if copied byte by byte from the front.
    Bytes output(expected.size());
    EXPECT_EQ(AplibDepack(packed, output), expected.size());
    EXPECT_EQ(output, expected);
    // An output too small by even one byte gives 0, not the length that fitted.
    for (size_t size = 0; size < output.size(); ++size)
        EXPECT_EQ(AplibDepack(packed, std::span(output).first(size)), 0);
    // Input cut anywhere gives 0 as well, even when just the last byte of the end code is missing
    // and all 15 bytes could be written. This may overwrite output, so its check comes first.
    for (size_t size = 0; size < packed.size(); ++size)
        EXPECT_EQ(AplibDepack(Slice(packed, 0, size), output), 0);
}

} // namespace
} // namespace NTest
