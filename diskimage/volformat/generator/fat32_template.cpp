#include "diskimage/volformat/generator/fat32_template.h"

#include "diskimage/volformat/generator/compose.h"

namespace NVOL {
namespace {

constexpr uint32_t kRootCluster = 2;

struct FsInfoSector {
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;

    Le32 leadSignature = 0x41615252;
    std::array<uint8_t, 480> reserved1{};
    Le32 structureSignature = 0x61417272;
    Le32 freeClusters = kUnknown;
    Le32 nextFreeHint = kRootCluster;
    std::array<uint8_t, 12> reserved2{};
    Le32 trailSignature = 0xAA550000;
};
static_assert(sizeof(FsInfoSector) == kDiskSectorSize);

struct ThirdBootSector {
    std::array<uint8_t, 510> unused{};
    Le16 signature = kBootSignature;
};
static_assert(sizeof(ThirdBootSector) == kDiskSectorSize);

Fat32BootSector BootSector()
{
    constexpr uint8_t kHasSerialAndLabel = 0x29;
    auto sector = NewBootSector<Fat32BootSector>(TextField("MSDOS5.0"));
    sector.bios.fatCount = kFatCount;
    sector.rootCluster = kRootCluster;
    sector.infoSector = 1;
    sector.backupSector = kFat32BackupSector;
    sector.extendedSignature = kHasSerialAndLabel;
    sector.label = TextField("NO NAME    ");
    sector.fileSystemType = TextField("FAT32   ");
    return sector;
}

} // namespace

Bytes ComposeFat32Template()
{
    const Bytes bootSectors = Joined(BootSector(), FsInfoSector{}, ThirdBootSector{});
    return Joined(PaddedTo(kFat32BackupSector * kDiskSectorSize, bootSectors), bootSectors);
}

} // namespace NVOL
