#include "diskimage/vhd/dynamic_disk.h"

#include "tarvolo/records.h"

#include <climits>

namespace NVHD {
namespace {

constexpr uint32_t kNotAllocated = 0xFFFFFFFF;

/// Marks the sectors of a range of the block, the first sector being the highest bit. Answers whether any
/// was not marked before.
bool SetBitmapBits(ByteRange written, MutableByteView bitmap)
{
    constexpr uint8_t kHighestBit = 0x80;
    bool changed = false;
    for (uint64_t sector = written.offset / kDiskSectorSize; sector < written.End() / kDiskSectorSize;
         ++sector) {
        uint8_t& byte = bitmap[sector / CHAR_BIT];
        const uint8_t bit = kHighestBit >> sector % CHAR_BIT;
        changed |= (byte & bit) == 0;
        byte |= bit;
    }
    return changed;
}

} // namespace

HRESULT DynamicDisk::VhdReadDynamicHeader()
{
    VhdDynamicHeader header{};
    RETURN_IF_FAILED(files_.ReadAt(footer_.dataOffset, MutableBytesOf(header)));
    const uint64_t blockSize = header.blockSize;
    const uint64_t diskSize = RoundDown(
        std::min<uint64_t>(footer_.currentSize, header.maxTableEntries * blockSize), kDiskSectorSize);
    if (diskSize == 0 || blockSize % kDiskSectorSize != 0)
        return ERR_VHD_INVALID_HEADER;

    bitmapSize_ = RoundUp(DivideRoundingUp(blockSize / kDiskSectorSize, CHAR_BIT), kDiskSectorSize);
    files_.SetBlockSize(blockSize);
    bat_.emplace(files_, BlockLayout{.diskSize = diskSize,
                                     .blockSize = blockSize,
                                     .entryCount = DivideRoundingUp(diskSize, blockSize),
                                     .tableOffset = header.tableOffset,
                                     .byteOrder = std::endian::big,
                                     .absentEntry = kNotAllocated,
                                     .dataOffset = bitmapSize_,
                                     .entryUnit = kDiskSectorSize,
                                     .blockHead = bitmapSize_});
    return bat_->FitsInFile() ? S_OK : ERR_VHD_FILE_DAMAGED;
}

std::array<ByteRange, 3> DynamicDisk::Metadata() const
{
    return {{{0, sizeof(VhdFooter)}, {footer_.dataOffset, sizeof(VhdDynamicHeader)}, bat_->Layout().Table()}};
}

HRESULT DynamicDisk::CheckBlocks(uint64_t end, bool& apart)
{
    const auto metadata = Metadata();
    BlockSurvey survey;
    RETURN_IF_FAILED(bat_->SurveyBlocks({0, end}, metadata, survey));
    endOfContents_ =
        survey.highestEntry ? bat_->Layout().OffsetOf(*survey.highestEntry) + bat_->Layout().blockSize : 0;
    for (const ByteRange& range : metadata)
        endOfContents_ = std::max(endOfContents_, RoundUp(range.End(), kDiskSectorSize));
    // A new entry of the BAT must not change the header or the footer's copy, nor the header the copy.
    const auto& [copy, header, bat] = metadata;
    apart = survey.apart && !header.Overlaps(copy) && !bat.OverlapsAny(std::array{copy, header}) &&
            std::ranges::all_of(metadata, [end](const ByteRange& range) { return range.End() <= end; });
    return S_OK;
}

HRESULT DynamicDisk::VhdReadDynamic(uint64_t offset, MutableByteView buffer) const
{
    return bat_->Read(offset, buffer, ReadZeros);
}

HRESULT DynamicDisk::VhdWriteDynamic(uint64_t offset, ByteView data)
{
    return ForEachBlock(offset, data, bat_->Layout().blockSize,
                        std::bind_front(&DynamicDisk::VhdWriteBlockPart, this));
}

HRESULT DynamicDisk::VhdWriteBlockPart(uint64_t block, uint64_t within, ByteView data)
{
    Place place;
    RETURN_IF_FAILED(bat_->Locate(block, place));
    if (place.kind != Place::Stored)
        return VhdAllocateBlock(block, within, data);

    RETURN_IF_FAILED(VhdUpdateBitmap(place.offset - bitmapSize_, {within, data.size()}));
    return files_.WriteAt(place.offset + within, data);
}

/// The new block takes the footer's place, moved on so that its data begins a block of the file system: the
/// unit in which the data is then written, as the host's writes mostly come in whole such blocks. The footer
/// behind it ends a block of the file system too, the zeros in front of it filling that block: a write of
/// part of such a block where the file ends costs the system far more than one of all of it, and the bitmap
/// of the next new block then takes the footer's place with its data right behind it. All of the block but
/// its head is new space, which reads as zeros; so its bitmap marks every sector from the start, and later
/// writes into the block need not rewrite it.
HRESULT DynamicDisk::VhdAllocateBlock(uint64_t block, uint64_t within, ByteView data)
{
    const uint64_t footerOffset = FooterOffset();
    // The files have been cut short, or a part is missing: the space behind them belongs to other blocks.
    if (endOfContents_ > footerOffset)
        return ERR_VHD_FILE_DAMAGED;
    const uint64_t dataOffset = files_.FileSystemBlockFrom(footerOffset + bitmapSize_);
    const uint64_t start = dataOffset - bitmapSize_;
    if (start / kDiskSectorSize >= kNotAllocated)
        return StatusOf(SystemError::DiskFull);
    const auto entry = static_cast<uint32_t>(start / kDiskSectorSize);

    // The footer moves first, so that the image always ends in one, and the entry goes last.
    const uint64_t blockEnd = dataOffset + bat_->Layout().blockSize;
    const uint64_t newFooter = files_.FileSystemBlockFrom(blockEnd + sizeof(VhdFooter)) - sizeof(VhdFooter);
    tail_.assign(newFooter - blockEnd, 0);
    tail_.insert(tail_.end(), BytesOf(footer_).begin(), BytesOf(footer_).end());
    RETURN_IF_FAILED(files_.WriteAt(blockEnd, tail_));

    // The old footer, the room and the bitmap go in one request.
    bitmapOffset_.reset();
    bitmap_.assign(bitmapSize_, 0);
    SetBitmapBits({0, bat_->Layout().blockSize}, bitmap_);
    head_.assign(start - footerOffset, 0);
    head_.insert(head_.end(), bitmap_.begin(), bitmap_.end());
    RETURN_IF_FAILED(files_.WriteAt(footerOffset, head_));
    bitmapOffset_ = start;

    RETURN_IF_FAILED(files_.WriteAt(dataOffset + within, data));
    return bat_->Store(block, {&entry, 1});
}

HRESULT DynamicDisk::VhdUpdateBitmap(uint64_t blockOffset, ByteRange written)
{
    // After a failure, the bitmap in memory is not known to be the file's.
    if (std::exchange(bitmapOffset_, std::nullopt) != blockOffset) {
        bitmap_.resize(bitmapSize_);
        RETURN_IF_FAILED(files_.ReadAt(blockOffset, bitmap_));
    }
    if (SetBitmapBits(written, bitmap_))
        RETURN_IF_FAILED(files_.WriteAt(blockOffset, bitmap_));
    bitmapOffset_ = blockOffset;
    return S_OK;
}

} // namespace NVHD
