#include "diskimage/vhd/dynamic_disk.h"

#include "tarvolo/records.h"

#include <climits>

namespace NVHD {
namespace {

constexpr uint32_t kNotAllocated = 0xFFFFFFFF;
/// What the host mostly writes at a time. Copying it costs far less than a request of its own.
constexpr uint64_t kLargestJoinedData = MiB;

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

    maxTableEntries_ = header.maxTableEntries;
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
                                     .blockHead = bitmapSize_,
                                     .pastEndStatus = ERR_VHD_FILE_DAMAGED});
    return bat_->FitsInFile() ? S_OK : ERR_VHD_FILE_DAMAGED;
}

std::array<ByteRange, 3> DynamicDisk::Metadata(const BlockLayout& layout) const
{
    return {{{0, sizeof(VhdFooter)}, {footer_.dataOffset, sizeof(VhdDynamicHeader)}, layout.Table()}};
}

HRESULT DynamicDisk::CheckBlocks(uint64_t end, bool& apart)
{
    // The table may hold blocks beyond the end of the disk that the footer gives, which other programs still
    // read, and which a new block must not take the place of.
    BlockLayout whole = bat_->Layout();
    const uint64_t entriesInFile =
        (files_.Size() - std::min(files_.Size(), whole.tableOffset)) / sizeof(uint32_t);
    whole.entryCount = std::max(whole.entryCount, std::min(maxTableEntries_, entriesInFile));
    whole.diskSize = whole.entryCount * whole.blockSize;
    const auto metadata = Metadata(whole);
    BlockSurvey survey;
    RETURN_IF_FAILED(BlockTable(files_, whole).SurveyBlocks({0, end}, metadata, survey));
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

/// The new block takes the footer's place, or follows the last new block where the footer has been moved on
/// ahead of it. Its data begins a block of the file system: the unit in which the data is then written, as
/// the host's writes mostly come in whole such blocks. The footer moves on by a step of many blocks where the
/// file may grow so far, and else just behind the block; either way it ends a block of the file system, the
/// zeros in front of it filling that block, since a write of part of such a block where the file ends costs
/// the system far more than one of all of it. All of the block but its head is new space, which reads as
/// zeros; so its bitmap marks every sector from the start, and later writes into the block need not rewrite
/// it.
HRESULT DynamicDisk::VhdAllocateBlock(uint64_t block, uint64_t within, ByteView data)
{
    const uint64_t footerOffset = FooterOffset();
    // The files have been cut short, or a part is missing: the space behind them belongs to other blocks.
    if (endOfContents_ > footerOffset)
        return ERR_VHD_FILE_DAMAGED;
    // After a failure the room may hold what a failed write left, which a new block must not take in.
    const uint64_t free = std::exchange(roomFrom_, std::nullopt).value_or(footerOffset);
    const uint64_t dataOffset = files_.FileSystemBlockFrom(free + bitmapSize_);
    const uint64_t start = dataOffset - bitmapSize_;
    if (start / kDiskSectorSize >= kNotAllocated)
        return StatusOf(SystemError::DiskFull);
    const auto entry = static_cast<uint32_t>(start / kDiskSectorSize);

    // The footer moves first, so that the image always ends in one, and the entry goes last.
    const uint64_t blockEnd = dataOffset + bat_->Layout().blockSize;
    if (blockEnd > footerOffset)
        RETURN_IF_FAILED(VhdMoveFooter(blockEnd));

    // The room in front of the bitmap, where the old footer may have been, the bitmap, and data that begins
    // the block go in one request: each request costs a round trip to the disk.
    bitmapOffset_.reset();
    bitmap_.assign(bitmapSize_, 0);
    SetBitmapBits({0, bat_->Layout().blockSize}, bitmap_);
    const ByteView joined = within == 0 && data.size() <= kLargestJoinedData ? data : ByteView();
    RETURN_IF_FAILED(head_.Reserve(dataOffset - free + joined.size()));
    const MutableByteView request = head_.First(dataOffset - free + joined.size());
    FillWithZeros(request.first(start - free));
    std::ranges::copy(bitmap_, request.subspan(start - free).begin());
    // Not std::ranges::copy: from const bytes to others, this library copies that byte by byte.
    std::copy(joined.begin(), joined.end(), request.subspan(dataOffset - free).begin());
    RETURN_IF_FAILED(files_.WriteAt(free, request));
    bitmapOffset_ = start;

    if (joined.empty())
        RETURN_IF_FAILED(files_.WriteAt(dataOffset + within, data));
    // Where the footer had moved on ahead, and the parts changed since, it may lie in the data of this block,
    // which then would read as a footer where it is not written.
    const ByteRange oldFooter{footerOffset, sizeof(VhdFooter)};
    const ByteRange written{dataOffset + within, data.size()};
    if (footerOffset >= dataOffset && footerOffset < blockEnd &&
        !(written.offset <= oldFooter.offset && oldFooter.End() <= written.End()))
        RETURN_IF_FAILED(files_.WriteAt(footerOffset, BytesOf(VhdFooter{})));
    RETURN_IF_FAILED(bat_->Store(block, {&entry, 1}));
    roomFrom_ = blockEnd;
    return S_OK;
}

/// Each move of the footer is a write that lengthens the file, which costs far more than the others of a new
/// block. So it goes on by many blocks at a time, to where the head of a later block will cover it, in the
/// last part, which may refuse to grow so far; and else just behind this block.
HRESULT DynamicDisk::VhdMoveFooter(uint64_t blockEnd)
{
    constexpr uint64_t kRoomAhead = 32 * MiB;
    const uint64_t blockSize = bat_->Layout().blockSize;
    uint64_t end = blockEnd;
    for (uint64_t count = 1; count < kRoomAhead / blockSize; ++count)
        end = files_.FileSystemBlockFrom(end + bitmapSize_) + blockSize;
    if (end != blockEnd && Succeeded(VhdWriteFooterBehind(end, true)))
        return S_OK;
    return VhdWriteFooterBehind(blockEnd, false);
}

/// Writes the footer so that the file ends with the first block of the file system that lies wholly behind
/// `end`, with zeros in front of the footer back to `end` or to the start of that block.
HRESULT DynamicDisk::VhdWriteFooterBehind(uint64_t end, bool inLastPart)
{
    const uint64_t fileEnd = files_.FileSystemBlockFrom(end + sizeof(VhdFooter));
    const uint64_t from = std::max(end, fileEnd - std::max(files_.LastFileSystemBlock(), sizeof(VhdFooter)));
    tail_.assign(fileEnd - sizeof(VhdFooter) - from, 0);
    tail_.insert(tail_.end(), BytesOf(footer_).begin(), BytesOf(footer_).end());
    return inLastPart ? files_.GrowLastPart(from, tail_) : files_.WriteAt(from, tail_);
}

/// The footer is written behind the last new block before the file is cut there, so that the file ends in a
/// footer wherever this stops.
HRESULT DynamicDisk::VhdGiveBackRoom()
{
    if (!roomFrom_)
        return S_OK;
    const uint64_t end = files_.FileSystemBlockFrom(*roomFrom_ + sizeof(VhdFooter));
    if (end >= files_.Size())
        return S_OK;
    RETURN_IF_FAILED(VhdWriteFooterBehind(*std::exchange(roomFrom_, std::nullopt), true));
    return files_.ShortenLastPart(end);
}

/// The room may hold what the process was writing into a block whose entry it never stored: the footer's
/// move overwrites it with zeros up to the new end, and the cut drops the rest.
HRESULT DynamicDisk::GiveBackRoomLeftBehind()
{
    roomFrom_ = std::max(endOfContents_, files_.LastPartStart());
    return VhdGiveBackRoom();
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
