#include "diskimage/partitioned_image.h"

#include "diskimage/partition/part_parser.h"
#include "frame/bytes.h"

using namespace NDVModule;

HRESULT PartitionedImage::Open(const WCHAR* path, IUnknown* hostCallback) noexcept
{
    if (ViewOf(path).empty() || !hostCallback)
        return E_INVALIDARG;
    return Guarded([&] {
        ComPtr<IDVImageOpenCallback> callback;
        RETURN_IF_FAILED(Query(hostCallback, callback));
        // An object is opened once.
        if (std::exchange(openBegun_, true))
            return E_FAIL;
        // Some files are only made or rewritten much later, when the host may be in another folder.
        RETURN_IF_FAILED(OpenFiles(NPlatform::FullPath(path), *callback));

        std::vector<PartEntry> parts;
        HRESULT chosen = ParsePartitions(parts);
        if (Succeeded(chosen))
            chosen = ChoosePartition(parts, callback.Get(), /*includeUnknown=*/false);
        RETURN_IF_FAILED(chosen == ERR_DISK_NO_VALID_PART ? WhyNoPartition() : chosen);
        RETURN_IF_FAILED(PrepareVolume({SectorsToBytes(firstSector_), volumeSizeBytes_}));
        opened_ = true;
        return S_OK;
    });
}

HRESULT PartitionedImage::WhyNoPartition()
{
    std::array<uint8_t, 2 * kDiskSectorSize> start{};
    // Past the end of the disk reads as zeros: a failure is one of the files, and is the cause.
    RETURN_IF_FAILED(ReadDiskSectors(0, 2, start.data()));
    const auto textAt = [&](size_t offset, std::string_view text) {
        return std::string_view(reinterpret_cast<const char*>(&start[offset]), text.size()) == text;
    };
    if (textAt(kDiskSectorSize, "EFI PART"))
        return ERR_DISK_GPT_NOT_SUPPORT;
    // Beyond 2 TiB lies what no sector of the interface reaches, and what only GPT would describe.
    if (DiskSize() > SectorsToBytes(kMaxDiskSectors))
        return ERR_DISK_TOO_LARGE;
    // The boot sector of a volume, where a partition table would be.
    if (textAt(3, "NTFS    ") || textAt(3, "EXFAT   ") || textAt(54, "FAT1") || textAt(82, "FAT32   "))
        return ERR_DISK_NOT_PARTITIONED;
    return ERR_DISK_NO_VALID_PART;
}

void PartitionedImage::ReportFileAtFault(IDVImageOpenCallback& callback, const String& path, HRESULT status)
{
    // The answers change nothing: the open has failed.
    if (status == StatusOf(SystemError::FileNotFound)) {
        if (const auto listener = TryQuery<IDVArchiveVolumeCallback>(&callback))
            std::ignore = listener->VolumeNotFound(path.c_str());
    } else if (const auto listener = TryQuery<IDVImageFileCallback>(&callback)) {
        std::ignore = listener->FileRefused(path.c_str(), status);
    }
}

HRESULT PartitionedImage::ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept
{
    if (count == 0)
        return S_OK;
    if (!buffer)
        return E_INVALIDARG;
    return Guarded([&] {
        const uint64_t offset = SectorsToBytes(sector);
        return ReadDisk(offset,
                        ClipToDisk(offset, MutableBytesAt(buffer, SectorsToBytes(count)), DiskSize()));
    });
}

HRESULT PartitionedImage::WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept
{
    if (count == 0)
        return S_OK;
    if (!buffer)
        return E_INVALIDARG;
    const uint64_t offset = SectorsToBytes(sector);
    const ByteView data = BytesAt(buffer, SectorsToBytes(count));
    if (readOnly_ || !FitsWithin(offset, data.size(), DiskSize()))
        return E_FAIL;
    return Guarded([&] { return WriteDisk(offset, data); });
}

HRESULT PartitionedImage::ParsePartitions(std::vector<PartEntry>& parts)
{
    NPART::CPartParser parser;
    RETURN_IF_FAILED(parser.SetReader(this));
    RETURN_IF_FAILED(parser.SetOutput(&parts));
    RETURN_IF_FAILED(parser.Parse());
    // A partition that reaches past the end of the disk is offered only as far as the disk reaches, as Linux
    // cuts one; one with nothing left is not offered, but keeps its place in the list.
    const uint64_t diskSectors = DiskSize() / kDiskSectorSize;
    for (PartEntry& part : parts) {
        const uint64_t left = diskSectors - std::min<uint64_t>(part.firstSector, diskSectors);
        part.sectorCount = static_cast<uint32_t>(std::min<uint64_t>(part.sectorCount, left));
        if (part.sectorCount == 0)
            part.fsClass = kFsOther;
    }
    return S_OK;
}

HRESULT PartitionedImage::OpenReadOnlyInstead()
{
    readOnly_ = true;
    return MakeReadOnly();
}

DiskReader PartitionedImage::Contents()
{
    return [this](uint64_t offset, MutableByteView buffer) { return ReadDisk(offset, buffer); };
}
