#include "diskimage/vdi/vdi_image.h"

#include "frame/bytes.h"
#include "platform/random.h"

using namespace NDVModule;

namespace NVDI {

CVDIImage::~CVDIImage()
{
    if (opened_ && !readOnly_)
        std::ignore = VdiRenewModifyUuid(); // A release has no way to report it.
}

HRESULT CVDIImage::Open(const WCHAR* path, IUnknown* hostCallback) noexcept
{
    return ViewOf(path).empty() ? ERR_NOT_THIS_FORMAT : PartitionedImage::Open(path, hostCallback);
}

HRESULT CVDIImage::OpenFiles(const String& path, IDVImageOpenCallback& callback)
{
    String parentAtFault;
    const HRESULT status = VdiOpenChain(Io(), path, callback, chain_, parentAtFault);
    // The snapshot itself is there: the host learns which parent is not, or is not the one asked for.
    if (Failed(status) && !parentAtFault.empty())
        ReportFileAtFault(callback, parentAtFault, status);
    RETURN_IF_FAILED(status);
    // Blocks go at the end of the file, and room beyond them does not change what it holds.
    Top().file.GrowInSteps();
    return Top().file.ReopenWritable(readOnly_);
}

HRESULT CVDIImage::MakeReadOnly() noexcept
{
    return Guarded([this] { return Top().file.ReopenReadOnly(); });
}

HRESULT CVDIImage::PrepareWritable(IDVImageOpenCallback* callback) noexcept
{
    return callback ? callback->NotifyWritable(kWritableVdi) : S_OK;
}

HRESULT CVDIImage::PrepareVolume(ByteRange volume)
{
    RETURN_IF_FAILED(VdiLoadBlockMaps(volume));
    return readOnly_ ? S_OK : CheckSlots();
}

HRESULT CVDIImage::VdiLoadBlockMaps(ByteRange volume)
{
    for (VdiChainEntry& entry : chain_)
        RETURN_IF_FAILED(entry.map.LoadWindow(volume));
    return S_OK;
}

/// A slot must lie in the file, below the number of blocks, and belong to one block alone. The header's count
/// is that of the blocks that the map holds, and a checker calls the image corrupt where it is not: a program
/// that died between the two has left it one off. So it is set from the map, and the next block goes to the
/// first slot that no block holds.
HRESULT CVDIImage::CheckSlots()
{
    const BlockLayout& layout = Layout();
    const uint64_t start = layout.OffsetOf(0) - layout.blockHead;
    const uint64_t end = std::min(Top().file.Size(), layout.OffsetOf(layout.entryCount) - layout.blockHead);
    BlockSurvey survey;
    RETURN_IF_FAILED(Top().map.SurveyBlocks({start, std::max(end, start) - start}, {}, survey));
    if (!survey.apart)
        return OpenReadOnlyInstead();

    // Apart and in the room of the blocks, they are fewer than the entries, as is the highest slot.
    const auto stored = static_cast<uint32_t>(survey.storedBlocks);
    slotsInARow_ = stored == (survey.highestEntry ? *survey.highestEntry + 1 : 0);
    Top().file.RoomBeyond(survey.highestEntry ? layout.OffsetOf(*survey.highestEntry) + layout.blockSize
                                              : start);
    if (Top().header.allocatedBlocks == stored)
        return S_OK;
    const Le32 count = stored;
    RETURN_IF_FAILED(WriteHeaderField(Top().header.AllocatedBlocksOffset(), BytesOf(count)));
    Top().header.allocatedBlocks = stored;
    return S_OK;
}

HRESULT CVDIImage::ReadDisk(uint64_t offset, MutableByteView buffer)
{
    return VdiReadChainSectors(offset, buffer, 0);
}

HRESULT CVDIImage::VdiReadChainSectors(uint64_t offset, MutableByteView buffer, size_t level)
{
    if (level == chain_.size())
        return ReadZeros(offset, buffer);
    return chain_[level].map.Read(offset, buffer, [this, level](uint64_t at, MutableByteView hole) {
        return VdiReadChainSectors(at, hole, level + 1);
    });
}

HRESULT CVDIImage::WriteDisk(uint64_t offset, ByteView data)
{
    return ForEachBlock(offset, data, Layout().blockSize,
                        std::bind_front(&CVDIImage::VdiWriteBlockPart, this));
}

HRESULT CVDIImage::VdiWriteBlockPart(uint64_t block, uint64_t within, ByteView data)
{
    Place place;
    RETURN_IF_FAILED(Top().map.Locate(block, place));
    if (place.kind == Place::Stored)
        return VdiWriteAt(place.offset + within, data);
    if (place.kind == Place::Absent && data.size() == Layout().blockSize && IsAllZeros(data))
        return VdiMarkBlockZero(block);

    bool changesNothing = false;
    RETURN_IF_FAILED(merge_.ReadsAs(Contents(), block * Layout().blockSize + within, data, changesNothing));
    if (changesNothing)
        return S_OK;

    bool onlyZeros = false;
    RETURN_IF_FAILED(LeavesOnlyZeros(block, within, data, onlyZeros));
    return onlyZeros ? VdiMarkBlockZero(block) : VdiAllocateBlock(block, within, data);
}

HRESULT CVDIImage::LeavesOnlyZeros(uint64_t block, uint64_t within, ByteView data, bool& zeros)
{
    const uint64_t start = block * Layout().blockSize;
    const uint64_t behind = within + data.size();
    zeros = IsAllZeros(data);
    if (zeros)
        RETURN_IF_FAILED(merge_.ReadsAsZeros(Contents(), {start, within}, zeros));
    if (zeros)
        RETURN_IF_FAILED(
            merge_.ReadsAsZeros(Contents(), {start + behind, Layout().blockSize - behind}, zeros));
    return S_OK;
}

HRESULT CVDIImage::VdiMarkBlockZero(uint64_t block)
{
    return Top().map.Store(block, {&kBlockZero, 1});
}

HRESULT CVDIImage::VdiAllocateBlock(uint64_t block, uint64_t within, ByteView data)
{
    VdiChainEntry& top = Top();
    uint32_t slot = 0;
    RETURN_IF_FAILED(FindFreeSlot(slot));

    // The map entry goes last: until it is written, the old contents are still what a reader sees.
    const ByteRange range{block * Layout().blockSize, Layout().blockSize};
    RETURN_IF_FAILED(merge_.WriteMerged(top.file, Layout().OffsetOf(slot), range, Contents(),
                                        range.offset + within, data));
    const Le32 count = top.header.allocatedBlocks + 1;
    RETURN_IF_FAILED(WriteHeaderField(top.header.AllocatedBlocksOffset(), BytesOf(count)));
    RETURN_IF_FAILED(top.map.Store(block, {&slot, 1}));
    // Only now does the map hold one block more. After a failure before, the next block takes the same slot
    // and writes the same count, which then holds.
    top.header.allocatedBlocks = count;
    if (!usedSlots_.empty())
        usedSlots_[slot] = true;
    return S_OK;
}

HRESULT CVDIImage::FindFreeSlot(uint32_t& slot)
{
    const uint64_t slotCount = std::min<uint64_t>(Layout().entryCount, kBlockZero);
    slot = Top().header.allocatedBlocks;
    if (!slotsInARow_ && usedSlots_.empty()) {
        std::vector<bool> used(slotCount);
        RETURN_IF_FAILED(Top().map.ForEachStoredEntry([&](uint64_t, uint32_t entry) {
            if (entry < slotCount)
                used[entry] = true;
        }));
        usedSlots_ = std::move(used);
    }
    if (!usedSlots_.empty()) {
        // Slots are only ever taken, so none below the last one found is free.
        freeFrom_ = std::find(usedSlots_.begin() + freeFrom_, usedSlots_.end(), false) - usedSlots_.begin();
        slot = static_cast<uint32_t>(freeFrom_);
    }
    return slot < slotCount ? S_OK : ERR_VDI_FILE_DAMAGED;
}

HRESULT CVDIImage::VdiRenewModifyUuid()
{
    constexpr uint16_t kVersionBits = 0xF000;
    constexpr uint16_t kRandomVersion = 0x4000;
    constexpr uint8_t kVariantBits = 0xC0;
    constexpr uint8_t kStandardVariant = 0x80;

    GUID uuid{};
    RETURN_IF_FAILED(NPlatform::GetRandomBytes(MutableBytesOf(uuid)));
    uuid.Data3 = (uuid.Data3 & ~kVersionBits) | kRandomVersion;
    uuid.Data4[0] = (uuid.Data4[0] & ~kVariantBits) | kStandardVariant;
    return WriteHeaderField(Top().header.ModificationUuidOffset(), BytesOf(uuid));
}

/// A field is written with the sector that holds it, which is kept: it need not be read before each write.
/// Unless the map begins in that sector, and is written there by itself.
HRESULT CVDIImage::WriteHeaderField(uint64_t offset, ByteView field)
{
    if (Layout().tableOffset < kDiskSectorSize || offset + field.size() > kDiskSectorSize)
        return VdiWriteAt(offset, field);
    if (!headerSectorKept_) {
        RETURN_IF_FAILED(headerSector_.Reserve(kDiskSectorSize));
        RETURN_IF_FAILED(Top().file.ReadAt(0, headerSector_.First(kDiskSectorSize)));
        headerSectorKept_ = true;
    }

    std::ranges::copy(field, &headerSector_.First(kDiskSectorSize)[offset]);
    const HRESULT status = VdiWriteAt(0, headerSector_.First(kDiskSectorSize));
    // The sector in memory is no longer known to be the file's.
    headerSectorKept_ = Succeeded(status);
    return status;
}

} // namespace NVDI
