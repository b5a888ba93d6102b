// An extent: one file's run of a VMDK's sectors. A flat one holds them as they are. A sparse one holds a
// header, perhaps the descriptor, a redundant and a primary grain directory, each followed by its grain
// tables, and then the grains in the order of their first writes.
#pragma once

#include "diskimage/merge_buffer.h"
#include "diskimage/vmdk/descriptor_text.h"
#include "diskimage/vmdk/vmdk_format.h"

namespace NVMDK {

/// Where a sparse file keeps its descriptor: empty if it has none, nothing if that is outside the file.
std::optional<ByteRange> DescriptorArea(const VmdkSparseHeader& header, uint64_t fileSize);

/// Every offset that it is given counts from the start of the disk.
class VmdkExtent {
public:
    /// Flat extents may share a file.
    VmdkExtent(std::shared_ptr<ImageFile> file, uint64_t start, const ExtentLine& line);

    /// Comes before all else.
    HRESULT VmdkOpenExtent();
    /// A sparse extent keeps this many pages of its grain tables, if it holds any of the volume.
    HRESULT VmdkLoadGrainTableWindow(ByteRange volume, size_t tablePages);
    bool IsSparse() const { return grains_.has_value(); }
    /// Comes before the first write. Whether every grain lies in the file, off its tables and the other
    /// grains. If so, new grains go behind the last, into what room the file has there.
    HRESULT CheckGrains(bool& apart);

    const std::shared_ptr<ImageFile>& File() const { return file_; }
    ByteRange Range() const { return range_; }
    ByteRange EmbeddedDescriptor() const { return descriptorArea_; }
    /// Where a flat extent keeps its sectors in its file.
    std::optional<ByteRange> FlatRun() const
    {
        return kind_ == ExtentKind::Flat ? std::optional(ByteRange{flatOffset_, range_.size}) : std::nullopt;
    }

    /// These two take a request that begins inside the extent, and serve its first `done` bytes: a run that
    /// the file holds in one piece, or lacks. For one that it lacks, the read answers VMDK_NOT_ALLOCATED.
    HRESULT VmdkReadExtentSectors(uint64_t offset, MutableByteView buffer, size_t& done) const;
    /// `disk` reads the whole chain, from which a new grain is filled.
    HRESULT VmdkWriteExtentSectors(uint64_t offset, ByteView data, size_t& done, const DiskReader& disk,
                                   MergeBuffer& merge);

private:
    HRESULT VmdkReadSparseHeader();
    HRESULT VmdkLoadGrainDirectory(const VmdkSparseHeader& header, uint64_t sector, uint64_t& tableOffset);

    // Their offsets count from the start of the extent, and each takes a run of grains at once.
    HRESULT VmdkReadGrain(uint64_t within, MutableByteView buffer, size_t& done) const;
    HRESULT VmdkWriteGrain(uint64_t within, ByteView data, size_t& done, const DiskReader& disk,
                           MergeBuffer& merge);
    HRESULT VmdkAllocateGrain(uint64_t within, ByteView data, const DiskReader& disk, MergeBuffer& merge);
    ByteRange VmdkFindCowEdges(ByteRange written) const;

    std::shared_ptr<ImageFile> file_;
    ByteRange range_;
    ExtentKind kind_;
    uint64_t flatOffset_;

    std::optional<BlockTable> grains_;
    std::optional<uint64_t> redundantTableOffset_;
    ByteRange descriptorArea_;
    std::vector<ByteRange> metadata_; ///< What no grain may overlap.
    uint64_t firstGrain_ = 0; ///< Where the header says that grains begin: what lies before is not room.
};

} // namespace NVMDK
