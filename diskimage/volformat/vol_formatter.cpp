#include "diskimage/volformat/vol_formatter.h"

#include "diskimage/volformat/aplib.h"
#include "diskimage/volformat/fat32_layout.h"
#include "diskimage/volformat/ntfs_upcase.h"
#include "diskimage/volformat/templates.h"
#include "frame/blocks.h"
#include "platform/clock.h"

#include <random>

using namespace NDVModule;

namespace NVOL {
namespace {

constexpr uint64_t kSmallestFat32 = 64 * MiB;
constexpr uint64_t kLargestFat32 = 32 * GiB;
constexpr uint32_t kFewestFat32Clusters = 65'525;
constexpr size_t kFat32WorkSize = 7 * KiB;
constexpr size_t kNtfsWorkSize = 17 * MiB;

/// The media byte, the mark of a clean volume, and the end of the root directory's chain.
constexpr std::array<Le32, kDiskSectorSize / sizeof(Le32)> kFirstFatSector{0x0FFFFFF8, 0x0FFFFFFF,
                                                                           0x0FFFFFFF};

/// Empty when the template does not fit.
Bytes Unpack(ByteView packed, size_t workSize)
{
    Bytes unpacked(workSize);
    unpacked.resize(AplibDepack(packed, unpacked));
    return unpacked;
}

uint8_t SectorsPerCluster(uint64_t volumeSize)
{
    struct Step {
        uint64_t largestVolume;
        uint8_t sectorsPerCluster;
    };
    static constexpr Step kSteps[] = {{64 * MiB, 1}, {128 * MiB, 2}, {256 * MiB, 4},
                                      {8 * GiB, 8},  {16 * GiB, 16}, {kLargestFat32, 32}};
    return std::ranges::lower_bound(kSteps, volumeSize, {}, &Step::largestVolume)->sectorsPerCluster;
}

uint32_t NewSerialNumber()
{
    // The C library's generator belongs to the host, and must not be seeded anew behind its back.
    const auto now = static_cast<uint32_t>(NPlatform::ToUnixTime(NPlatform::CurrentTime()).seconds);
    return static_cast<uint32_t>(std::minstd_rand(now)()) * now;
}

uint32_t FatSectors(const BiosParameters& bios)
{
    return DivideRoundingUp(bios.totalSectors / bios.sectorsPerCluster * sizeof(Le32), kDiskSectorSize);
}

uint32_t ClusterCount(const BiosParameters& bios)
{
    return (bios.totalSectors - bios.reservedSectors - kFatCount * FatSectors(bios)) / bios.sectorsPerCluster;
}

void FitToVolume(Fat32BootSector& boot, uint64_t volumeSize)
{
    BiosParameters& bios = boot.bios;
    bios.reservedSectors = kFat32ReservedSectors;
    bios.totalSectors = DivideRoundingUp(volumeSize, kDiskSectorSize);
    bios.sectorsPerCluster = SectorsPerCluster(volumeSize);
    // Just above one of the first steps, the larger clusters would be so few that the volume counts as FAT16.
    if (ClusterCount(bios) < kFewestFat32Clusters)
        bios.sectorsPerCluster /= 2;
    boot.fatSectors = FatSectors(bios);
    boot.serialNumber = NewSerialNumber();
}

std::optional<size_t> NtfsRowOf(uint64_t volumeSize)
{
    for (size_t row = 0; row < NtfsLayoutTable.size(); ++row)
        if (NtfsVolumeSize(row) == volumeSize)
            return row;
    return std::nullopt;
}

/// Empty when there is none.
ByteView TakeBlob(ByteReader& blobs)
{
    return blobs.Take(blobs.Take<Le32>().value_or(0)).value_or(ByteView());
}

} // namespace

HRESULT FormatVolume(CDiskImageBase* image, uint32_t fsType, uint64_t volumeSize) noexcept
{
    if (fsType != kFsFat32 && fsType != kFsNtfs)
        return S_OK;
    if (!image)
        return E_INVALIDARG;
    return Guarded([&] {
        CVolFormatter formatter;
        RETURN_IF_FAILED(formatter.SetDisk(image->OpenForFormatting().Get()));
        return fsType == kFsFat32 ? formatter.FormatFat32(volumeSize) : formatter.FormatNtfs(volumeSize);
    });
}

HRESULT CVolFormatter::FormatFat32(uint64_t volumeSize)
{
    if (!disk_)
        return E_FAIL;
    if (volumeSize < kSmallestFat32 || volumeSize > kLargestFat32)
        return E_INVALIDARG;

    Bytes sectors = Unpack(Fat32Template(), kFat32WorkSize);
    if (sectors.size() % kDiskSectorSize != 0 || sectors.size() <= SectorsToBytes(kFat32BackupSector))
        return E_FAIL;
    Fat32BootSector boot = *RecordAt<Fat32BootSector>(sectors);
    FitToVolume(boot, volumeSize);
    for (const uint16_t sector : {uint16_t{0}, kFat32BackupSector})
        std::ranges::copy(BytesOf(boot), &sectors[SectorsToBytes(sector)]);
    RETURN_IF_FAILED(Write(0, sectors));

    for (uint32_t fat = 0; fat < kFatCount; ++fat)
        RETURN_IF_FAILED(
            Write(SectorsToBytes(kFat32ReservedSectors + fat * boot.fatSectors), BytesOf(kFirstFatSector)));
    return S_OK;
}

HRESULT CVolFormatter::FormatNtfs(uint64_t volumeSize)
{
    if (!disk_)
        return E_FAIL;
    const auto row = NtfsRowOf(volumeSize);
    if (!row)
        return E_INVALIDARG;
    const NtfsLayout& layout = NtfsLayoutTable[*row];

    const Bytes templates = Unpack(NtfsTemplateSet(), kNtfsWorkSize);
    ByteReader set(templates);
    RETURN_IF_FAILED(WriteUpcaseTable(layout[kPieceUpcase]));
    RETURN_IF_FAILED(WriteNextBlob(layout[kPieceAttrDef], set));
    RETURN_IF_FAILED(WriteNextBlob(layout[kPieceSecurityStream], set));

    for (size_t skipped = 0; skipped < *row; ++skipped)
        TakeBlob(set);
    ByteReader pieces(TakeBlob(set));
    const ByteView boot = TakeBlob(pieces);
    if (boot.size() < kDiskSectorSize)
        return E_FAIL;
    RETURN_IF_FAILED(Write(0, boot));
    // The last sector lies beyond those that the boot sector counts, and holds its copy: with it, a volume
    // whose first sector is lost can still be found and mended.
    RETURN_IF_FAILED(Write(volumeSize - kDiskSectorSize, boot.first(kDiskSectorSize)));
    for (const uint64_t offset : std::span(layout).subspan(kFirstPieceOfSize))
        RETURN_IF_FAILED(WriteNextBlob(offset, pieces));
    return S_OK;
}

HRESULT CVolFormatter::SetDisk(IDVModuleDiskImage* disk)
{
    if (!disk)
        return E_INVALIDARG;
    disk_ = disk;
    return S_OK;
}

HRESULT CVolFormatter::Write(uint64_t offset, ByteView data)
{
    return disk_->WriteSectors(offset, static_cast<uint32_t>(data.size()), data.data(), nullptr);
}

HRESULT CVolFormatter::WriteUpcaseTable(uint64_t offset)
{
    std::vector<Le16> table(kUpcaseEntries);
    uint32_t length = 0;
    BuildNtfsUpcaseTable(table.data(), length);
    return Write(offset, BytesOf(table).first(length));
}

HRESULT CVolFormatter::WriteNextBlob(uint64_t offset, ByteReader& blobs)
{
    const ByteView blob = TakeBlob(blobs);
    return blob.empty() ? E_FAIL : Write(offset, blob);
}

} // namespace NVOL
