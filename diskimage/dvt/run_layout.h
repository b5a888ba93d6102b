// Version 0: a header of one or more sectors that lists runs of disk sectors, then the runs' data. Sectors
// that no run holds yet are appended to the file as new runs. When the list outgrows the header, the run
// behind the header moves to the file's end and leaves it its sectors.
#pragma once

#include "diskimage/dvt/layout.h"
#include "frame/endian.h"

#include <map>

namespace NDVT {

/// The first bytes of the file; the table of `DvtRun`s follows.
struct DvtRunHeader {
    Le32 magic;
    Le32 version;
    Le64 unused1;
    Le32 headerSectors;
    Le32 unused2;
    Le32 fileSectors;
    Le32 diskSectors;
    std::array<uint8_t, 32> unused3;
};
static_assert(sizeof(DvtRunHeader) == 64);

struct DvtRun {
    Le32 firstSector;
    Le32 count; ///< 0 ends the table.
    Le32 fileSector;
};
static_assert(sizeof(DvtRun) == 12);

class DvtRunLayout final : public DvtLayout {
public:
    using DvtLayout::DvtLayout;

    /// ERR_DVT_HEADER_INVALID unless the header lies in the file and the table ends in the header.
    HRESULT DvtLoadRunList(uint32_t headerSectors, uint64_t fileSize);
    /// Whether the table is sound enough to write by. Any table can be read by.
    bool CheckRunList() const;

    HRESULT Read(uint32_t sector, MutableByteView buffer) override
    {
        return DvtReadRunLayout(sector, buffer);
    }
    HRESULT Write(uint32_t sector, ByteView data) override { return DvtWriteRunLayout(sector, data); }

private:
    /// A run in bytes.
    struct Run {
        uint64_t diskOffset = 0;
        uint64_t size = 0;
        uint64_t fileOffset = 0;
        size_t entry = 0; ///< Its place in the table.

        uint64_t DiskEnd() const { return diskOffset + size; }
        /// Its share of a range of the disk that it meets.
        Run Within(uint64_t begin, uint64_t end) const;
    };
    using RunList = std::vector<Run>;

    HRESULT ReadTable(RunList& stored);
    RunList StoredWithin(uint64_t begin, uint64_t end) const;

    HRESULT DvtReadRunLayout(uint32_t sector, MutableByteView buffer);
    HRESULT DvtWriteRunLayout(uint32_t sector, ByteView data);
    static void DvtTrimRun(RunList& pending, const Run& stored);
    HRESULT DvtAppendRuns(RunList& pending, uint64_t begin, ByteView data);
    HRESULT DvtWriteRunList(const RunList& pending);

    HRESULT DvtGrowHeader();
    HRESULT CopyToFileEnd(const Run& run);
    HRESULT RecordMove(const Run& run, uint64_t newOffset);
    HRESULT WriteZeros(uint64_t offset, uint64_t size);
    HRESULT AppendToFile(ByteView data);

    std::map<uint64_t, Run> runsByEnd_; ///< No two hold the same sector of the disk.
    bool runsOverlapped_ = false;
    size_t entryCount_ = 0;
    uint64_t headerSize_ = 0;
    uint64_t fileSize_ = 0;
};

} // namespace NDVT
