// VHD, VDI and VMDK images, which `qemu-img` makes and reads.
#pragma once

#include "support/files.h"

namespace NTest {

struct DiskKind {
    std::string_view name;
    std::string extension;
    std::string qemuFormat;
    std::string qemuOptions;
};

inline const DiskKind kFixedVhd{"FixedVhd", ".vhd", "vpc", "subformat=fixed,force_size=on"};
inline const DiskKind kDynamicVhd{"DynamicVhd", ".vhd", "vpc", "subformat=dynamic,force_size=on"};
inline const DiskKind kStaticVdi{"StaticVdi", ".vdi", "vdi", "static=on"};
inline const DiskKind kDynamicVdi{"DynamicVdi", ".vdi", "vdi", "static=off"};
inline const DiskKind kSparseVmdk{"SparseVmdk", ".vmdk", "vmdk", "subformat=monolithicSparse"};
inline const DiskKind kFlatVmdk{"FlatVmdk", ".vmdk", "vmdk", "subformat=monolithicFlat"};
inline const DiskKind kSplitSparseVmdk{"SplitSparseVmdk", ".vmdk", "vmdk", "subformat=twoGbMaxExtentSparse"};
inline const DiskKind kSplitFlatVmdk{"SplitFlatVmdk", ".vmdk", "vmdk", "subformat=twoGbMaxExtentFlat"};

/// Where the partition of a sample disk begins: off the boundaries of every format's blocks.
inline constexpr uint64_t kVolumeStart = 63 * 512;
/// It fills the last block of every format only in part.
inline constexpr uint64_t kSampleDiskSize = 8 * MiB + 7 * 512;

struct MbrEntry {
    uint8_t type;
    uint32_t firstSector;
    uint32_t sectorCount;
};

/// One sector: an MBR, or a link of an extended partition.
Bytes BootRecord(const std::vector<MbrEntry>& entries);
/// The MBR of a disk with one NTFS partition, from `kVolumeStart` to its end.
Bytes BootRecordFor(uint64_t diskSize);
/// Such a disk, with random data in its first MiB and in its sixth, and zeros elsewhere.
Bytes SampleDisk(uint64_t size = kSampleDiskSize);

/// Makes "disk" with the kind's extension in the folder. The disk is padded with zeros to `size`.
Path MakeDiskImage(const Path& folder, const DiskKind& kind, ByteView disk = SampleDisk(), uint64_t size = 0);
/// Makes an empty snapshot beside its parent.
Path MakeVmdkSnapshot(const Path& parent, const std::string& name,
                      const std::string& qemuOptions = "compat6=off");
/// Makes an empty differencing image beside its parent, which keeps its name.
Path MakeVdiChild(const Path& parent, const std::string& name);

Bytes DiskAsQemuReadsIt(const Path& image, const DiskKind& kind);

} // namespace NTest
