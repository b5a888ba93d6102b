/*
 * Serves sector requests from a chunk store and formats the new disk while it is being opened.
 * Open takes the size, file system and memory budget from the host, sets up the store, and then
 * has the volume formatted. Reads and writes turn sectors into bytes and cut them at chunk
 * borders, as the store requires.
 */
#include "diskimage/ramdisk/ram_disk.h"

#include "diskimage/volformat/vol_formatter.h"
#include "frame/blocks.h"
#include "frame/bytes.h"

#include <functional>

using namespace NDVModule;

namespace NRAM {

HRESULT CRAMDisk::Open(const WCHAR* path, IUnknown* hostCallback) noexcept
{
    if (!ViewOf(path).empty())
        return ERR_NOT_THIS_FORMAT;
    if (!hostCallback)
        return E_INVALIDARG;
    return Guarded([&] {
        ComPtr<IDVImageOpenCallback> host;
        RETURN_IF_FAILED(Query(hostCallback, host));
        uint64_t size = 512 * MiB;
        uint32_t fsType = kFsFat32;
        uint64_t memoryBudget = 0;
        RETURN_IF_FAILED(host->GetRamDiskParams(&size, &fsType, &memoryBudget));

        RETURN_IF_FAILED(store_.RamStoreInit(size, memoryBudget));
        volumeSizeBytes_ = RoundUp(size, kDiskSectorSize);
        opened_ = true;
        // Formatting goes last because it is handed this disk, whose store and size must be set by
        // then.
        return NVOL::FormatVolume(this, fsType, volumeSizeBytes_);
    });
}

HRESULT CRAMDisk::ReadDiskSectors(uint32_t sector, uint32_t count, void* buffer) noexcept
{
    // A request for 8 KiB at offset 60 KiB becomes two pieces: 4 KiB at 60 KiB in chunk 0, and 4
    // KiB at the start of chunk 1.
    return ForEachBlock(SectorsToBytes(sector), MutableBytesAt(buffer, SectorsToBytes(count)), kChunkSize,
                        std::bind_front(&CRamChunkStore::RamStoreRead, &store_));
}

HRESULT CRAMDisk::WriteDiskSectors(uint32_t sector, uint32_t count, const void* buffer) noexcept
{
    // Unlike a read, a write may allocate pages and tables, and an exception that left this
    // noexcept method would end the program.
    return Guarded([&] {
        return ForEachBlock(SectorsToBytes(sector), BytesAt(buffer, SectorsToBytes(count)), kChunkSize,
                            std::bind_front(&CRamChunkStore::RamStoreWrite, &store_));
    });
}

HRESULT COneFormat::GetCaps(const WCHAR* path, uint32_t, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    if (!path)
        return ERR_NOT_THIS_FORMAT;
    *caps = kCapsMount;
    return S_OK;
}

HRESULT COneFormat::OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept
{
    return HandOutNew<CRAMDisk>(out, [&](CRAMDisk& disk) { return disk.Open(path, hostCallback); });
}

} // namespace NRAM
