#include "diskimage/disk_image_base.h"

#include "frame/bytes.h"

using namespace NDVModule;

namespace {

constexpr uint32_t kTracksPerCylinder = 2;
constexpr uint32_t kSectorsPerTrack = 32;

} // namespace

ComPtr<IDVModuleDiskImage> CDiskImageBase::OpenForFormatting()
{
    readOnly_ = false;
    opened_ = true;
    return &Handler();
}

HRESULT CDiskImageBase::ChoosePartition(std::span<const PartEntry> parts, IDVImageOpenCallback* callback,
                                        bool includeUnknown)
{
    if (parts.empty())
        return ERR_DISK_NO_VALID_PART;
    if (!callback)
        return E_FAIL;

    std::vector<PartitionChoice> offer;
    for (uint32_t index = 0; index < parts.size(); ++index) {
        const PartEntry& part = parts[index];
        if (includeUnknown || part.fsClass != kFsOther)
            offer.push_back({readOnly_, index, part.fsClass, 0, SectorsToBytes(part.sectorCount)});
    }
    if (offer.empty())
        return ERR_DISK_NO_VALID_PART;

    uint32_t chosen = 0;
    RETURN_IF_FAILED(
        callback->SelectPartition(offer.data(), static_cast<uint32_t>(BytesOf(offer).size()), &chosen));
    if (chosen >= parts.size())
        return E_FAIL;
    firstSector_ = parts[chosen].firstSector;
    volumeSizeBytes_ = SectorsToBytes(parts[chosen].sectorCount);

    uint32_t readOnlyWanted = 1;
    RETURN_IF_FAILED(callback->QueryReadOnly(&readOnlyWanted));
    if (readOnly_)
        return S_OK;
    readOnly_ = readOnlyWanted != 0;
    return readOnly_ ? Handler().MakeReadOnly() : Handler().PrepareWritable(callback);
}

template <class Transfer>
HRESULT CDiskImageBase::TransferSectors(uint64_t offset, uint32_t size, const void* buffer, uint32_t* done,
                                        Transfer&& transfer)
{
    SetOptional(done, 0);
    if (!opened_)
        return E_FAIL;
    if (size == 0)
        return S_OK;
    if (!buffer || (offset | size) % kDiskSectorSize != 0 || !FitsWithin(offset, size, volumeSizeBytes_))
        return E_INVALIDARG;

    // A partition table may claim sectors whose numbers would wrap round to the start of the disk.
    const uint64_t sector = firstSector_ + offset / kDiskSectorSize;
    const uint32_t count = size / kDiskSectorSize;
    if (!FitsWithin(sector, count, kMaxDiskSectors))
        return E_INVALIDARG;

    const std::scoped_lock lock(lock_);
    const HRESULT status = transfer(static_cast<uint32_t>(sector), count);
    if (status == S_OK)
        SetOptional(done, size);
    return status;
}

HRESULT CDiskImageBase::ReadVolume(uint64_t offset, uint32_t size, void* buffer, uint32_t* done)
{
    return TransferSectors(offset, size, buffer, done, [&](uint32_t sector, uint32_t count) {
        return ReadDiskSectors(sector, count, buffer);
    });
}

HRESULT CDiskImageBase::WriteVolume(uint64_t offset, uint32_t size, const void* buffer, uint32_t* done)
{
    if (readOnly_)
        return E_FAIL;
    return TransferSectors(offset, size, buffer, done, [&](uint32_t sector, uint32_t count) {
        return Handler().WriteDiskSectors(sector, count, buffer);
    });
}

HRESULT CDiskImageBase::CheckQuery(const void* record, uint32_t cb) const
{
    if (!opened_)
        return E_FAIL;
    return record && cb != 0 ? S_OK : E_INVALIDARG;
}

DISK_GEOMETRY CDiskImageBase::Geometry() const
{
    const uint64_t cylinders = volumeSizeBytes_ / SectorsToBytes(kTracksPerCylinder * kSectorsPerTrack);
    return {static_cast<int64_t>(cylinders), FixedMedia, kTracksPerCylinder, kSectorsPerTrack,
            kDiskSectorSize};
}
