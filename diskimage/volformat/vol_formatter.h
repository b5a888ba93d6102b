// Lays an empty FAT32 or NTFS volume onto a new disk. It unpacks ready-made metadata and writes it at fixed
// places; all else on the disk must already read as zeros.
#pragma once

#include "diskimage/disk_image_base.h"
#include "frame/bytes.h"

namespace NVOL {

/// Opens the image for writing and formats it. FAT32 takes any size from 64 MiB to 32 GiB, NTFS the powers of
/// two from 512 MiB to 32 GiB; another size is E_INVALIDARG. Any other `FileSystemClass` succeeds without
/// touching the image. After a failed write, what was written before it stays.
HRESULT FormatVolume(CDiskImageBase* image, uint32_t fsType, uint64_t volumeSize) noexcept;

/// Without a disk, formatting is E_FAIL. It throws when memory runs out.
class CVolFormatter {
public:
    HRESULT FormatFat32(uint64_t volumeSize);
    HRESULT FormatNtfs(uint64_t volumeSize);
    HRESULT SetDisk(NDVModule::IDVModuleDiskImage* disk);

private:
    HRESULT Write(uint64_t offset, ByteView data);
    HRESULT WriteUpcaseTable(uint64_t offset);
    HRESULT WriteNextBlob(uint64_t offset, ByteReader& blobs);

    ComPtr<NDVModule::IDVModuleDiskImage> disk_;
};

} // namespace NVOL
