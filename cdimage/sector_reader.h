// Turns a disc's stored sectors into the cooked and raw ones that a drive is asked for.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// For one thread at a time. The disc outlives it and has a source.
class SectorReader {
public:
    explicit SectorReader(const Disc& disc) : disc_(disc) {}

    /// `out` holds whole sectors of 2048 bytes; `done` counts bytes.
    HRESULT ReadCooked(uint64_t offset, MutableByteView out, size_t& done);
    /// `out` holds whole sectors of 2352 bytes; `sectorsDone` counts those that the disc could fill.
    HRESULT ReadRaw(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out, size_t& sectorsDone);

private:
    HRESULT ReadUserData(uint64_t sector, MutableByteView out, size_t& sectorsDone);

    HRESULT ReadStoredRawSectors(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out,
                                 size_t& sectorsDone);
    HRESULT ReadXaForm2Sectors(uint64_t sector, MutableByteView out, size_t& sectorsDone);
    HRESULT ReadSubchannelSectors(uint64_t sector, MutableByteView out, size_t& sectorsDone);
    HRESULT SynthesizeRawSectors(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out,
                                 size_t& sectorsDone);

    HRESULT ReadImageBytes(uint64_t offset, MutableByteView out, size_t& done);
    HRESULT ReadStoredSectors(uint64_t sector, MutableByteView out, size_t& sectorsDone);
    HRESULT ReadIntoScratch(uint64_t sector, size_t count, size_t& sectorsDone);
    MutableByteView GetScratchBuffer(size_t size);
    ByteView ScratchSector(size_t index) const;

    const Disc& disc_;
    Bytes scratch_;        ///< Only grows, so that steady reads allocate nothing.
    uint64_t xaDrift_ = 0; ///< By how many sectors the stored ones came early at the last XA read.
};

} // namespace NISO
