// The records that cross the interfaces.
#pragma once

#include "tarvolo/types.h"

namespace NDVModule {

/// The bits that `GetCaps` reports.
enum FormatCaps : uint32_t {
    kCapsBrowse = 1,
    kCapsCreate = 2 | 4,
    kCapsMount = 8,
    kCapsIndexed = 16, ///< An archive that is mounted through an index.
};

/// Filled by a plug-in and read by its host; the engine only carries it.
struct PluginFormatInfo {
    std::array<uint8_t, 104> bytes;
};

/// The file system of a partition. `kFsFat32` and `kFsNtfs` also choose the one of a new volume.
enum FileSystemClass : uint32_t {
    kFsOther = 0,
    kFsFat32 = 1, ///< FAT12 too.
    kFsFat16 = 4,
    kFsNtfs = 7,
};

/// One partition, as it is offered to the host.
struct PartitionChoice {
    uint32_t readOnly;
    uint32_t index; ///< What the host answers to choose it.
    uint32_t fsClass;
    uint32_t reserved;
    uint64_t sizeBytes;
};
static_assert(sizeof(PartitionChoice) == 24);

/// The argument of `NotifyWritable`.
enum WritableImageKind : uint32_t { kWritableVdi = 1, kWritableVmdk = 2 };

struct ArchiveInfo {
    enum Flags : uint32_t { kSolid = 1, kVolume = 2, kSelfExtractor = 4, kUpdatable = 8 };

    std::array<WCHAR, 8> type; ///< The format's name in capitals, zero-terminated.
    uint32_t flags;
};
static_assert(sizeof(ArchiveInfo) == 20);

} // namespace NDVModule

enum MEDIA_TYPE : uint32_t { RemovableMedia = 11, FixedMedia = 12 };

struct DISK_GEOMETRY {
    int64_t Cylinders;
    MEDIA_TYPE MediaType;
    uint32_t TracksPerCylinder;
    uint32_t SectorsPerTrack;
    uint32_t BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

struct DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    int64_t DiskSize;
    std::array<uint8_t, 1> Data;
};
static_assert(sizeof(DISK_GEOMETRY_EX) == 40);

struct TRACK_DATA {
    /// The `TrackNumber` of the entry after the last track.
    TARVOLO_LOCAL static constexpr uint8_t kLeadOut = 0xAA;
    TARVOLO_LOCAL static constexpr uint8_t kDataTrack = 4; ///< A bit of `Control`.

    uint8_t Reserved;
    uint8_t Control : 4;
    uint8_t Adr : 4;
    uint8_t TrackNumber;
    uint8_t Reserved1;
    std::array<uint8_t, 4> Address; ///< Either 0, minute, second and frame, or a big-endian block number.
};
static_assert(sizeof(TRACK_DATA) == 8);

struct CDROM_TOC {
    std::array<uint8_t, 2> Length; ///< Big-endian count of the bytes after it.
    uint8_t FirstTrack;
    uint8_t LastTrack;
    std::array<TRACK_DATA, 100> TrackData;
};
static_assert(sizeof(CDROM_TOC) == 804);

struct CDROM_READ_TOC_EX {
    TARVOLO_LOCAL static constexpr uint8_t kFormatToc = 0;
    TARVOLO_LOCAL static constexpr uint8_t kFormatSession = 1;

    uint8_t Format : 4;
    uint8_t Reserved1 : 3;
    uint8_t Msf : 1;
    uint8_t SessionTrack;
    uint8_t Reserved2;
    uint8_t Reserved3;
};
static_assert(sizeof(CDROM_READ_TOC_EX) == 4);

struct CDROM_TOC_SESSION_DATA {
    std::array<uint8_t, 2> Length;
    uint8_t FirstCompleteSession;
    uint8_t LastCompleteSession;
    std::array<TRACK_DATA, 1> TrackData;
};
static_assert(sizeof(CDROM_TOC_SESSION_DATA) == 12);

enum TRACK_MODE_TYPE : uint32_t { YellowMode2 = 0, XAForm2 = 1, CDDA = 2 };

struct RAW_READ_INFO {
    int64_t DiskOffset; ///< The first sector's number times 2048, although raw sectors are longer.
    uint32_t SectorCount;
    TRACK_MODE_TYPE TrackMode;
};
static_assert(sizeof(RAW_READ_INFO) == 16);

TARVOLO_LOCAL inline constexpr uint32_t kDiskSectorSize = 512;
TARVOLO_LOCAL inline constexpr uint32_t kCookedSectorSize = 2048;
TARVOLO_LOCAL inline constexpr uint32_t kRawSectorSize = 2352;
