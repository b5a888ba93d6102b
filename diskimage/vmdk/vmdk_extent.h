// An extent: one file's run of a VMDK's sectors. A flat one holds them as they are. A sparse one holds a
// header, perhaps the descriptor, a redundant and a primary grain directory, each followed by its grain
// tables, and then the grains in the order of their first writes.
#pragma once

#include "diskimage/merge_buffer.h"
#include "diskimage/vmdk/descriptor_text.h"
#include "diskimage/vmdk/vmdk_format.h"

namespace NVMDK {

/// Where a sparse file keeps its descriptor: of size 0 when it has none, nothing when it lies outside the
/// file.
std::optional<ByteRange> DescriptorArea(const VmdkSparseHeader& header, uint64_t fileSize);

/// Every offset that it is given counts from the start of the disk.
class VmdkExtent {
public:
    /// Flat extents may share a file.
    VmdkExtent(std::shared_ptr<ImageFile> file, uint64_t start, const ExtentLine& line);

    /// Comes before all else.
    HRESULT VmdkOpenExtent();
    HRESULT VmdkLoadGrainTableWindow(ByteRange volume);
    /// Comes before the first write.
    HRESULT FindEndOfGrains();

    const std::shared_ptr<ImageFile>& File() const { return file_; }
    ByteRange Range() const { return range_; }
    ByteRange EmbeddedDescriptor() const { return descriptorArea_; }

    /// Both take a request inside the extent. `parent` reads the disk below this extent's layer.
    HRESULT VmdkReadExtentSectors(uint64_t offset, MutableByteView buffer, const DiskReader& parent) const;
    HRESULT VmdkWriteExtentSectors(uint64_t offset, ByteView data, const DiskReader& parent,
                                   MergeBuffer& merge);

private:
    HRESULT VmdkReadSparseHeader();
    HRESULT VmdkLoadGrainDirectory(const VmdkSparseHeader& header, uint64_t sector, uint64_t& tableOffset);
    HRESULT VmdkAllocateGrains(uint64_t within, ByteView data, const DiskReader& contents,
                               MergeBuffer& merge);

    std::shared_ptr<ImageFile> file_;
    ByteRange range_;
    ExtentKind kind_;
    uint64_t flatOffset_;

    std::optional<BlockTable> grains_;
    std::optional<uint64_t> redundantTableOffset_;
    ByteRange descriptorArea_;
    std::vector<ByteRange> metadata_; ///< What a damaged grain table must not make a write land on.
    uint64_t endOfGrains_ = 0;
};

} // namespace NVMDK
