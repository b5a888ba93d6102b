/*
 * Lays out sample disks in memory and has `qemu-img` turn them into image files. A boot record and
 * random data make up the raw disk, which passes through a scratch file into the wanted format;
 * snapshots and children are made beside their parent, and the opposite conversion gives back raw
 * bytes.
 */
#include "support/disk_images.h"

#include "frame/endian.h"
#include "support/data.h"
#include "support/programs.h"

namespace NTest {

Bytes BootRecord(const std::vector<MbrEntry>& entries)
{
    Bytes sector(446);
    for (const MbrEntry& entry : entries)
        Append(sector, std::array<Le32, 4>{0, entry.type, entry.firstSector, entry.sectorCount});
    // Zeros stand for missing entries: one entry ends at 446 + 16 = 462, four end at 510 exactly,
    // and a fifth would be cut off.
    sector.resize(510);
    Append(sector, Le16(0xAA55));
    return sector;
}

Bytes BootRecordFor(uint64_t diskSize)
{
    return BootRecord({{0x07, kVolumeStart / 512, static_cast<uint32_t>((diskSize - kVolumeStart) / 512)}});
}

Bytes SampleDisk(uint64_t size)
{
    Bytes disk = BootRecordFor(size);
    Append(disk, RandomBytes(MiB - disk.size(), 100));
    disk.resize(5 * MiB);
    Append(disk, RandomBytes(MiB, 101));
    disk.resize(size);
    return disk;
}

Path MakeDiskImage(const Path& folder, const DiskKind& kind, ByteView disk, uint64_t size)
{
    const TempFolder scratch;
    const Path raw = WriteFile(scratch / "raw", disk);
    std::filesystem::resize_file(raw, std::max<uint64_t>(size, disk.size()));
    const Path image = folder / ("disk" + kind.extension);
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", kind.qemuFormat, "-o", kind.qemuOptions, raw, image});
    return image;
}

Path MakeVmdkSnapshot(const Path& parent, const std::string& name, const std::string& qemuOptions)
{
    const Path snapshot = parent.parent_path() / name;
    // The parent is named without its folder and is looked for beside the snapshot, so the two
    // files must stay together.
    MustRun({"qemu-img", "create", "-f", "vmdk", "-o", qemuOptions, "-F", "vmdk", "-b", parent.filename(),
             snapshot});
    return snapshot;
}

Path MakeVdiChild(const Path& parent, const std::string& name)
{
    constexpr uint64_t kImageType = 76;
    constexpr uint64_t kDiskSize = 368;
    constexpr uint64_t kUuids = 392;
    constexpr uint64_t kParentUuids = 424;
    constexpr Le32 kDifferencing = 4;

    const Bytes header = ReadFile(parent);
    const Path child = parent.parent_path() / name;
    MustRun({"qemu-img", "create", "-f", "vdi", child, std::to_string(*RecordAt<Le64>(header, kDiskSize))});
    PatchFile(child, kImageType, BytesOf(kDifferencing));
    // Two GUIDs, the 32 bytes from 392 on, go to 424 in the child, right behind the child's own
    // pair, which keeps its values.
    PatchFile(child, kParentUuids, Slice(header, kUuids, 2 * sizeof(GUID)));
    return child;
}

Bytes DiskAsQemuReadsIt(const Path& image, const DiskKind& kind)
{
    const TempFolder scratch;
    MustRun({"qemu-img", "convert", "-f", kind.qemuFormat, "-O", "raw", image, scratch / "raw"});
    return ReadFile(scratch / "raw");
}

} // namespace NTest
