// A FAT32 volume begins with 32 reserved sectors, which hold three boot sectors and their copies. The two
// FATs follow, and then the clusters, of which the first is the root directory.
#pragma once

#include "frame/endian.h"

namespace NVOL {

inline constexpr uint16_t kFat32ReservedSectors = 32;
inline constexpr uint16_t kFat32BackupSector = 6;
inline constexpr uint8_t kFatCount = 2;

/// The start of a boot sector, which NTFS has kept from FAT.
struct BiosParameters {
    std::array<uint8_t, 3> jump;
    std::array<char, 8> oemName;
    Le16 bytesPerSector;
    uint8_t sectorsPerCluster;
    Le16 reservedSectors;
    uint8_t fatCount;
    Le16 rootEntries;
    Le16 totalSectors16;
    uint8_t media;
    Le16 fatSectors16;
    Le16 sectorsPerTrack;
    Le16 heads;
    Le32 hiddenSectors;
    Le32 totalSectors;
};
static_assert(sizeof(BiosParameters) == 36);

struct Fat32BootSector {
    BiosParameters bios;
    Le32 fatSectors;
    Le16 extendedFlags;
    Le16 version;
    Le32 rootCluster;
    Le16 infoSector;
    Le16 backupSector;
    std::array<uint8_t, 12> reserved;
    uint8_t driveNumber;
    uint8_t dirtyFlags;
    uint8_t extendedSignature;
    Le32 serialNumber;
    std::array<char, 11> label;
    std::array<char, 8> fileSystemType;
    std::array<uint8_t, 420> bootCode;
    Le16 signature;
};
static_assert(sizeof(Fat32BootSector) == 512);

} // namespace NVOL
