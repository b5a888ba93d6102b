// A disk that exists only while it is mounted. The empty path makes one; the host gives its size, its file
// system and the memory that it may take. Its volume is the whole disk, and is always writable.
#pragma once

#include "diskimage/disk_image_base.h"
#include "diskimage/ramdisk/chunk_store.h"
#include "tarvolo/descriptor.h"

namespace NRAM {

class CRAMDisk final : public DiskImage<IOpenableImage> {
public:
    HRESULT Open(const WCHAR* path, IUnknown* hostCallback) noexcept override;
    HRESULT ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept override;
    HRESULT WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept override;

private:
    CRamChunkStore store_;
};

class COneFormat final : public NDVModule::FormatDescriptor {
public:
    /// Every path but the null one counts as mountable.
    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override;
};

} // namespace NRAM
