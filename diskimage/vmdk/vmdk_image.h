// VMDK images. A text descriptor, in a file of its own or inside a sparse extent, names the extents of the
// disk and perhaps a parent, whose content identifier (CID) it records. Reads fall through the holes of each
// layer to its parent; writes go to the top layer, which gets a new CID when it is closed.
#pragma once

#include "diskimage/partitioned_image.h"
#include "diskimage/vmdk/vmdk_chain.h"

namespace NVMDK {

class CVMDKImage final : public PartitionedImage {
public:
    static constexpr StringView kExtension = u".vmdk";

    ~CVMDKImage() override;

    HRESULT MakeReadOnly() noexcept override;
    HRESULT PrepareWritable(NDVModule::IDVImageOpenCallback* callback) noexcept override;

private:
    HRESULT OpenFiles(const String& path, NDVModule::IDVImageOpenCallback& callback) override;
    HRESULT PrepareVolume(ByteRange volume) override;
    uint64_t DiskSize() const override { return chain_.front().Size(); }
    HRESULT ReadDisk(uint64_t offset, MutableByteView buffer) override;
    HRESULT WriteDisk(uint64_t offset, ByteView data) override;

    VmdkLayer& Top() { return chain_.front(); }
    HRESULT ReadFromLayer(size_t level, uint64_t offset, MutableByteView buffer) const;
    HRESULT VmdkLoadGrainWindows(ByteRange volume);
    HRESULT CheckFlatExtents(bool& apart) const;
    HRESULT VmdkWriteNewCid();

    VmdkChain chain_;
    MergeBuffer merge_;
};

class COneFormat final : public PartitionedImageFormat<CVMDKImage> {};

} // namespace NVMDK
