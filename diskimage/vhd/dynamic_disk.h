// A dynamic VHD: the footer's copy, the dynamic header, the block allocation table (BAT), the blocks, and the
// footer. A block is a bitmap of its sectors that hold data (all of them, in a block made here) and then its
// data. The bitmap is kept up for other programs; reads here never consult it.
#pragma once

#include "diskimage/block_table.h"
#include "diskimage/vhd/part_files.h"

namespace NVHD {

class DynamicDisk {
public:
    /// The files outlive it.
    DynamicDisk(PartFiles& files, const VhdFooter& footer) : files_(files), footer_(footer) {}

    /// Comes before all else.
    HRESULT VhdReadDynamicHeader();
    HRESULT VhdLoadBat(ByteRange volume) { return bat_->LoadWindow(volume); }
    /// Comes before the first write. Whether the blocks and the records of the disk all lie apart, and
    /// before `end`.
    HRESULT CheckBlocks(uint64_t end, bool& apart);

    uint64_t Size() const { return bat_->Layout().diskSize; }
    /// Where the last of the header, the BAT and the blocks ends, even if the files end before it.
    uint64_t EndOfContents() const { return endOfContents_; }

    HRESULT VhdReadDynamic(uint64_t offset, MutableByteView buffer) const;
    HRESULT VhdWriteDynamic(uint64_t offset, ByteView data);
    /// Moves the footer back behind the last new block, where new blocks have left room in front of it.
    HRESULT VhdGiveBackRoom();
    /// The same for the room that a process left which died with the footer moved on ahead. Comes after
    /// `CheckBlocks`.
    HRESULT GiveBackRoomLeftBehind();

private:
    uint64_t FooterOffset() const { return files_.Size() - sizeof(VhdFooter); }
    std::array<ByteRange, 3> Metadata(const BlockLayout& layout) const;

    HRESULT VhdWriteBlockPart(uint64_t block, uint64_t within, ByteView data);
    HRESULT VhdAllocateBlock(uint64_t block, uint64_t within, ByteView data);
    HRESULT VhdMoveFooter(uint64_t blockEnd);
    HRESULT VhdWriteFooterBehind(uint64_t end, bool inLastPart);
    HRESULT VhdUpdateBitmap(uint64_t blockOffset, ByteRange written);

    PartFiles& files_;
    VhdFooter footer_;
    std::optional<BlockTable> bat_;
    uint64_t bitmapSize_ = 0;
    uint64_t maxTableEntries_ = 0;
    uint64_t endOfContents_ = 0;

    /// Writes mostly follow one another, so the bitmap of the block written last is kept.
    NPlatform::DirectBytes bitmap_;
    /// What a new block's bitmap is written with: the zeros in front of it, from where the footer was, and
    /// the data that begins the block.
    AlignedBuffer head_;
    /// The zeros and the footer that are written behind a new block.
    NPlatform::DirectBytes tail_;
    std::optional<uint64_t> bitmapOffset_;
    /// Where the last new block ends, while the file holds nothing behind it but zeros up to the footer.
    /// Unknown after a failure, and until a block is made.
    std::optional<uint64_t> roomFrom_;
};

} // namespace NVHD
