// Versions 1 and 2: the header, a table with the file sector of each block of the disk, then the blocks in
// the order of their first writes. The table stays in memory, in plain. With a master key, every sector of a
// block or of the table is one data unit of XTS.
#pragma once

#include "diskimage/dvt/header.h"
#include "diskimage/dvt/layout.h"

#include <optional>

namespace NDVT {

using DvtBlockTable = std::vector<Le32>;

/// The bytes from the start of the disk that the table has entries for. The format counts whole blocks only,
/// so the sectors of a last, partial block may have none, and cannot be written.
uint64_t DvtWritableBytes(const DvtGeometry& geometry);

class DvtBlockLayout final : public DvtLayout {
public:
    /// Takes a header in plain, and wipes the master key in it.
    DvtBlockLayout(const NPlatform::File& file, CDiskImageIOBase& io, DvtHeader& header);

    /// ERR_DVT_HEADER_INVALID when the header's sizes make no sense or the table is not in the file.
    HRESULT DvtLoadBlockTable(uint64_t fileSize);
    /// Whether the table is sound enough to write by. Any table can be read by.
    bool DvtCheckBlockTable(uint64_t fileSize) const;
    /// In place of loading, for a new file.
    HRESULT WriteEmptyTable();

    HRESULT Read(uint32_t sector, MutableByteView buffer) override;
    HRESULT Write(uint32_t sector, ByteView data) override;

private:
    uint64_t TableSectors() const;
    uint64_t TableFirstUnit() const { return kHeaderUnit - TableSectors(); }
    /// Blocks lie at whole multiples of their size from here.
    uint64_t GridStart() const { return SectorsToBytes(1 + TableSectors()); }
    uint64_t UnitOf(uint64_t block, uint64_t within) const;

    HRESULT DvtReadBlock(uint64_t block, uint64_t within, MutableByteView buffer);
    HRESULT DvtWriteBlock(uint64_t block, uint64_t within, ByteView data);
    HRESULT DvtAllocateBlock(uint64_t block, uint64_t within, ByteView data);
    HRESULT FillNewBlock(uint64_t offset, uint64_t block, uint64_t within, ByteView data);
    HRESULT DvtWriteTableEntry(uint64_t block, uint32_t fileSector);

    HRESULT Store(uint64_t offset, uint64_t unit, ByteView data);
    HRESULT StoreZeros(uint64_t offset, uint64_t unit, uint64_t size);
    template <class Fill>
    HRESULT StoreEnciphered(uint64_t offset, uint64_t unit, uint64_t size, Fill&& fill);

    const uint64_t blockBytes_;
    const uint64_t tableOffset_;
    const uint64_t diskBytes_;
    std::optional<Wiped<NCrypto::XtsKey>> key_;
    DvtBlockTable table_;
    AlignedBuffer blockBuffer_;
};

} // namespace NDVT
