#include "diskimage/dvt/block_layout.h"

#include "frame/blocks.h"
#include "frame/bytes.h"

#include <functional>

using namespace NCrypto;

namespace NDVT {
namespace {

constexpr uint32_t kUnwritten = ~uint32_t{0};
constexpr size_t kEntriesPerSector = kDiskSectorSize / sizeof(Le32);

static_assert(kXtsUnitSize == kDiskSectorSize);

/// The format counts whole blocks only, so a last, partial one may be left without an entry.
uint64_t TableSectorsOf(uint64_t diskBytes, uint64_t blockBytes)
{
    return DivideRoundingUp(diskBytes / blockBytes, kEntriesPerSector);
}

} // namespace

uint64_t DvtWritableBytes(const DvtGeometry& geometry)
{
    const uint64_t diskBytes = SectorsToBytes(geometry.diskSectors);
    const uint64_t entries = TableSectorsOf(diskBytes, geometry.blockBytes) * kEntriesPerSector;
    return std::min(diskBytes, entries * geometry.blockBytes);
}

DvtBlockLayout::DvtBlockLayout(const NPlatform::File& file, CDiskImageIOBase& io, DvtHeader& header)
    : DvtLayout(file, io), blockBytes_(header.geometry.blockBytes), tableOffset_(header.geometry.tableOffset),
      diskBytes_(SectorsToBytes(header.geometry.diskSectors))
{
    if (header.IsEncrypted())
        SetupXtsKey(key_.emplace(), header.keyRecord.masterKey);
}

uint64_t DvtBlockLayout::TableSectors() const
{
    return TableSectorsOf(diskBytes_, blockBytes_);
}

uint64_t DvtBlockLayout::UnitOf(uint64_t block, uint64_t within) const
{
    return (block * blockBytes_ + within) / kDiskSectorSize;
}

HRESULT DvtBlockLayout::DvtLoadBlockTable(uint64_t fileSize)
{
    if (blockBytes_ == 0 || blockBytes_ % kDiskSectorSize != 0 ||
        !FitsWithin(tableOffset_, SectorsToBytes(TableSectors()), fileSize))
        return ERR_DVT_HEADER_INVALID;
    table_.resize(TableSectors() * kEntriesPerSector);
    RETURN_IF_FAILED(io_.ReadExactAt(file_, tableOffset_, MutableBytesOf(table_), ERR_DVT_HEADER_INVALID));
    if (key_)
        XtsDecrypt(*key_, MutableBytesOf(table_), TableFirstUnit());
    return S_OK;
}

bool DvtBlockLayout::DvtCheckBlockTable(uint64_t fileSize) const
{
    std::vector<ByteRange> extents{{0, sizeof(DvtHeader)}};
    if (!table_.empty())
        extents.push_back({tableOffset_, BytesOf(table_).size()});
    for (const uint32_t entry : table_) {
        if (entry == kUnwritten)
            continue;
        const uint64_t offset = SectorsToBytes(entry);
        if (offset < GridStart() || (offset - GridStart()) % blockBytes_ != 0)
            return false;
        extents.push_back({offset, blockBytes_});
    }
    return LieApartInFile(std::move(extents), fileSize);
}

HRESULT DvtBlockLayout::WriteEmptyTable()
{
    table_.assign(TableSectors() * kEntriesPerSector, kUnwritten);
    return Store(tableOffset_, TableFirstUnit(), BytesOf(table_));
}

HRESULT DvtBlockLayout::Read(uint32_t sector, MutableByteView buffer)
{
    return ForEachBlock(SectorsToBytes(sector), buffer, blockBytes_,
                        std::bind_front(&DvtBlockLayout::DvtReadBlock, this));
}

HRESULT DvtBlockLayout::Write(uint32_t sector, ByteView data)
{
    return ForEachBlock(SectorsToBytes(sector), data, blockBytes_,
                        std::bind_front(&DvtBlockLayout::DvtWriteBlock, this));
}

HRESULT DvtBlockLayout::DvtReadBlock(uint64_t block, uint64_t within, MutableByteView buffer)
{
    if (block >= table_.size() || table_[block] == kUnwritten) {
        FillWithZeros(buffer);
        return S_OK;
    }
    RETURN_IF_FAILED(io_.ReadExactAt(file_, SectorsToBytes(table_[block]) + within, buffer));
    if (key_)
        XtsDecrypt(*key_, buffer, UnitOf(block, within));
    return S_OK;
}

HRESULT DvtBlockLayout::DvtWriteBlock(uint64_t block, uint64_t within, ByteView data)
{
    if (block >= table_.size())
        return ERR_DVT_TAIL_NOT_WRITABLE;
    if (table_[block] == kUnwritten)
        return DvtAllocateBlock(block, within, data);
    return Store(SectorsToBytes(table_[block]) + within, UnitOf(block, within), data);
}

HRESULT DvtBlockLayout::DvtAllocateBlock(uint64_t block, uint64_t within, ByteView data)
{
    // A writer that was killed may have left the file's end off the grid.
    uint64_t fileSize = 0;
    RETURN_IF_FAILED(file_.GetSize(fileSize));
    const uint64_t offset = GridStart() + RoundUp(fileSize - GridStart(), blockBytes_);
    if (!FitsWithin(offset, blockBytes_, kLargestFile))
        return StatusOf(SystemError::DiskFull);

    if (const HRESULT status = FillNewBlock(offset, block, within, data); Failed(status)) {
        // If even this fails, the file only keeps a block that nothing points to.
        std::ignore = file_.SetSize(fileSize);
        return status;
    }
    // The entry goes last: until it is written, the block still reads as zeros.
    return DvtWriteTableEntry(block, static_cast<uint32_t>(offset / kDiskSectorSize));
}

HRESULT DvtBlockLayout::FillNewBlock(uint64_t offset, uint64_t block, uint64_t within, ByteView data)
{
    const uint64_t after = within + data.size();
    RETURN_IF_FAILED(file_.SetSize(offset + blockBytes_));
    RETURN_IF_FAILED(StoreZeros(offset, UnitOf(block, 0), within));
    RETURN_IF_FAILED(Store(offset + within, UnitOf(block, within), data));
    return StoreZeros(offset + after, UnitOf(block, after), blockBytes_ - after);
}

HRESULT DvtBlockLayout::DvtWriteTableEntry(uint64_t block, uint32_t fileSector)
{
    const uint64_t tableSector = block / kEntriesPerSector;
    alignas(NPlatform::kBufferAlignment) std::array<Le32, kEntriesPerSector> entries;
    std::copy_n(&table_[tableSector * kEntriesPerSector], entries.size(), entries.begin());
    entries[block % kEntriesPerSector] = fileSector;
    RETURN_IF_FAILED(
        Store(tableOffset_ + SectorsToBytes(tableSector), TableFirstUnit() + tableSector, BytesOf(entries)));
    table_[block] = fileSector;
    return S_OK;
}

/// `fill(bytes done, piece)` supplies the plain text, so the caller's own bytes are never enciphered.
template <class Fill>
HRESULT DvtBlockLayout::StoreEnciphered(uint64_t offset, uint64_t unit, uint64_t size, Fill&& fill)
{
    RETURN_IF_FAILED(blockBuffer_.Reserve(kPieceSize));
    for (uint64_t done = 0; done < size; done += kPieceSize) {
        const MutableByteView piece = blockBuffer_.First(std::min(size - done, kPieceSize));
        fill(done, piece);
        XtsEncrypt(*key_, piece, unit + done / kXtsUnitSize);
        RETURN_IF_FAILED(io_.WriteAt(file_, offset + done, piece));
    }
    return S_OK;
}

HRESULT DvtBlockLayout::Store(uint64_t offset, uint64_t unit, ByteView data)
{
    if (!key_)
        return io_.WriteAt(file_, offset, data);
    return StoreEnciphered(offset, unit, data.size(), [&](uint64_t done, MutableByteView piece) {
        std::copy_n(&data[done], piece.size(), piece.data());
    });
}

/// Only for what the file has just grown by, which in plain is zeros already.
HRESULT DvtBlockLayout::StoreZeros(uint64_t offset, uint64_t unit, uint64_t size)
{
    if (!key_)
        return S_OK;
    return StoreEnciphered(offset, unit, size, [](uint64_t, MutableByteView piece) { FillWithZeros(piece); });
}

} // namespace NDVT
