/*
 * Tests a disk held in memory, with a file for the chunks that do not fit the memory budget.
 * RamHost carries size, budget and file system, and RamDisk mounts what it describes. File faults
 * injected through FileWatch tell which way a write went: one that succeeds while file events fail
 * has stayed in memory.
 */
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/programs.h"

#include <random>

using namespace NDVModule;

namespace NTest {
namespace {

using Disk = ComPtr<IDVModuleDiskImage>;

constexpr size_t kSector = kDiskSectorSize;
constexpr size_t kChunk = 64 * KiB;

ComPtr<MountHost> RamHost(uint64_t size, uint64_t memory, uint32_t fsType = kFsOther)
{
    auto host = MakeObject<MountHost>();
    host->ramDiskSize = size;
    host->ramDiskMemory = memory;
    host->ramDiskFileSystem = fsType;
    return host;
}

Disk RamDisk(uint64_t size, uint64_t memory, uint32_t fsType = kFsOther)
{
    return Mount<IDVModuleDiskImage>("", RamHost(size, memory, fsType));
}

TEST(RamDisk, HoldsWhatIsWrittenUpToItsLastSectorWhateverTheBudget)
{
    for (const uint64_t memory : {uint64_t{0}, 1 * MiB, 1 * GiB}) {
        const Disk disk = RamDisk(3'000'000, memory);
        // The size is rounded up to whole sectors: 3'000'000 / 512 is 5859.375, and 5860 * 512 is
        // 3'000'320. What is never written has to read as zeros.
        Bytes expected(3'000'320);
        std::mt19937 random(1);
        for (int write = 0; write <= 30; ++write) {
            const Bytes data = RandomBytes((1 + random() % 200) * kSector, write);
            const size_t last = expected.size() - data.size();
            // The last write ends exactly at the end of the disk; the others begin at random
            // sectors and may overlap.
            const size_t offset = write == 30 ? last : random() % (last / kSector) * kSector;
            ASSERT_EQ(WriteVolume(disk, offset, data), S_OK);
            std::ranges::copy(data, &expected[offset]);
        }
        EXPECT_TRUE(SameBytes(ReadVolume(disk), expected)) << memory;
    }
}

TEST(RamDisk, OnlyChunksBeyondTheBudgetGoToTheFile)
{
    const Disk disk = RamDisk(1 * GiB, 4 * MiB - 1);
    const Bytes data = RandomBytes(kSector);
    const FileWatch watch([](const FileEvent&) { return kDiskFull; });

    // The 48 chunks take 3 MiB of the budget. They lie 7 chunks apart, so that chunk 1 stays
    // untouched for the checks below.
    for (size_t chunk = 0; chunk < 48; ++chunk)
        ASSERT_EQ(WriteVolume(disk, 7 * chunk * kChunk, data), S_OK);
    EXPECT_EQ(ReadVolume(disk, kChunk, kChunk), Bytes(kChunk));
    EXPECT_EQ(WriteVolume(disk, kChunk, data), kDiskFull);

    EXPECT_EQ(ReadVolume(disk, kChunk, kChunk), Bytes(kChunk));
    // This sector lies in chunk 0, which already has its memory, so the write needs no file.
    EXPECT_EQ(WriteVolume(disk, kSector, data), S_OK);
}

TEST(RamDisk, AFullOverflowFileLosesNothingAndRecovers)
{
    const Bytes data = RandomBytes(2 * kChunk);
    for (const int allowed : {0, 1}) {
        const Disk disk = RamDisk(1 * MiB, 0);
        Must(WriteVolume(disk, 0, Slice(data, 0, kChunk)));
        {
            // The failures end with this scope, so that the same write can be repeated below. With
            // one change let through, the chunk still has to read as zeros.
            const FileWatch watch(FailChangesAfter(allowed, kDiskFull));
            EXPECT_EQ(WriteVolume(disk, kChunk, Slice(data, kChunk, kChunk)), kDiskFull);
        }
        EXPECT_EQ(ReadVolume(disk, kChunk, kChunk), Bytes(kChunk));
        Must(WriteVolume(disk, kChunk, Slice(data, kChunk, kChunk)));
        EXPECT_TRUE(SameBytes(ReadVolume(disk, 0, data.size()), data));
    }
}

TEST(RamDisk, IsFormattedAsTheHostAsks)
{
    const TempFolder folder;
    MustRun({"fsck.fat", "-n", WriteFile(folder / "raw", ReadVolume(RamDisk(64 * MiB, 0, kFsFat32)))});
    EXPECT_THAT(MustRun({"ntfsfix", "-n",
                         WriteFile(folder / "raw", ReadVolume(RamDisk(512 * MiB, 1 * MiB, kFsNtfs)))}),
                testing::HasSubstr("alternate boot sector... OK"));

    struct SilentHost : MountHost {
        // Sets none of the three values, so the mount has to come up with 512 MiB and FAT32 by
        // itself.
        HRESULT GetRamDiskParams(uint64_t*, uint32_t*, uint64_t*) noexcept override { return answer; }
        HRESULT answer = S_OK;
    };
    const auto host = MakeObject<SilentHost>();
    const Disk disk = Mount<IDVModuleDiskImage>("", host);
    EXPECT_EQ(VolumeSize(disk), 512 * MiB);
    EXPECT_FALSE(disk->IsReadOnly());
    EXPECT_THAT(std::string(TextOf(ReadVolume(disk, 0, kSector))), testing::HasSubstr("FAT32"));
    host->answer = S_FALSE;
    EXPECT_EQ(TryMount("", host), S_FALSE);
}

TEST(RamDisk, RefusesASizeThatItOrTheFormatterCannotServe)
{
    EXPECT_EQ(TryMount("", RamHost(640 * GiB + 1, 0)), ERR_DISK_RAM_TOO_LARGE);
    // Rounded up to a sector, this size would wrap to 0, so it has to meet the limit first.
    EXPECT_EQ(TryMount("", RamHost(~uint64_t{0}, 0)), ERR_DISK_RAM_TOO_LARGE);
    EXPECT_EQ(TryMount("", RamHost(768 * MiB, 0, kFsNtfs)), E_INVALIDARG);
    ComPtr<IUnknown> disk;
    EXPECT_EQ(Factory()->OpenForMount(nullptr, disk.Put(), nullptr), E_INVALIDARG);
}

} // namespace
} // namespace NTest
