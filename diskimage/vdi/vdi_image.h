// VDI images: a header, a block map, and slots that hold the blocks in the order of their first writes. Reads
// fall through to the parents; writes go to the top image, and store no block that would change nothing or
// hold only zeros.
#pragma once

#include "diskimage/merge_buffer.h"
#include "diskimage/partitioned_image.h"
#include "diskimage/vdi/vdi_chain.h"

namespace NVDI {

class CVDIImage final : public PartitionedImage {
public:
    static constexpr StringView kExtension = u".vdi";

    ~CVDIImage() override;

    HRESULT Open(const WCHAR* path, IUnknown* hostCallback) noexcept override;
    HRESULT MakeReadOnly() noexcept override;
    HRESULT PrepareWritable(NDVModule::IDVImageOpenCallback* callback) noexcept override;

private:
    HRESULT OpenFiles(const String& path, NDVModule::IDVImageOpenCallback& callback) override;
    HRESULT PrepareVolume(ByteRange volume) override;
    uint64_t DiskSize() const override { return chain_.front().header.layout.diskSize; }
    HRESULT ReadDisk(uint64_t offset, MutableByteView buffer) override;
    HRESULT WriteDisk(uint64_t offset, ByteView data) override;

    VdiChainEntry& Top() { return chain_.front(); }
    const BlockLayout& Layout() { return Top().header.layout; }
    HRESULT VdiWriteAt(uint64_t offset, ByteView data) { return Top().file.WriteAt(offset, data); }
    HRESULT WriteHeaderField(uint64_t offset, ByteView field);

    HRESULT VdiLoadBlockMaps(ByteRange volume);
    HRESULT CheckSlots();
    HRESULT VdiReadChainSectors(uint64_t offset, MutableByteView buffer, size_t level);
    HRESULT VdiWriteBlockPart(uint64_t block, uint64_t within, ByteView data);
    HRESULT LeavesOnlyZeros(uint64_t block, uint64_t within, ByteView data, bool& zeros);
    HRESULT VdiMarkBlockZero(uint64_t block);
    HRESULT VdiAllocateBlock(uint64_t block, uint64_t within, ByteView data);
    HRESULT FindFreeSlot(uint32_t& slot);
    HRESULT VdiRenewModifyUuid();

    VdiChain chain_;
    MergeBuffer merge_;
    /// Whether the blocks that the map holds take the slots from the first on, with none left out. If not,
    /// which slots they take.
    bool slotsInARow_ = true;
    std::vector<bool> usedSlots_;
    size_t freeFrom_ = 0;
    /// The top image's first sector, once a field of it has been written.
    AlignedBuffer headerSector_;
    bool headerSectorKept_ = false;
};

class COneFormat final : public PartitionedImageFormat<CVDIImage> {};

} // namespace NVDI
