#include "diskimage/vmdk/vmdk_image.h"

#include "platform/random.h"

using namespace NDVModule;

namespace NVMDK {

CVMDKImage::~CVMDKImage()
{
    if (opened_ && !readOnly_)
        std::ignore = Guarded([this] { return VmdkWriteNewCid(); }); // A release has no way to report it.
}

HRESULT CVMDKImage::OpenFiles(const String& path, IDVImageOpenCallback&)
{
    // Any file of the chain may yet be declined, and until then none is to be opened for writing.
    bool onlyLooking = true;
    RETURN_IF_FAILED(VmdkOpenChain(Io(), path, onlyLooking, chain_));
    return VmdkOpenChain(Io(), path, readOnly_, chain_);
}

HRESULT CVMDKImage::MakeReadOnly() noexcept
{
    return Guarded([this] { return Top().VmdkReopenExtentsReadOnly(); });
}

HRESULT CVMDKImage::PrepareWritable(IDVImageOpenCallback* callback) noexcept
{
    return callback ? callback->NotifyWritable(kWritableVmdk) : S_OK;
}

HRESULT CVMDKImage::PrepareVolume(ByteRange volume)
{
    RETURN_IF_FAILED(VmdkLoadGrainWindows(volume));
    if (readOnly_)
        return S_OK;
    for (const VmdkExtent& extent : Top().extents) {
        bool apart = true;
        if (extent.Range().Overlaps(volume))
            RETURN_IF_FAILED(extent.CheckGrains(apart));
        if (!apart)
            return OpenReadOnlyInstead();
    }
    return S_OK;
}

HRESULT CVMDKImage::VmdkLoadGrainWindows(ByteRange volume)
{
    for (VmdkLayer& layer : chain_)
        RETURN_IF_FAILED(layer.VmdkLayerLoadGrainWindows(volume));
    return S_OK;
}

HRESULT CVMDKImage::ReadDisk(uint64_t offset, MutableByteView buffer)
{
    return ReadFromLayer(0, offset, buffer);
}

/// Reads the disk as a layer and those below it show it.
HRESULT CVMDKImage::ReadFromLayer(size_t level, uint64_t offset, MutableByteView buffer) const
{
    if (level == chain_.size())
        return ReadZeros(offset, buffer);
    while (!buffer.empty()) {
        size_t done = 0;
        HRESULT status = chain_[level].VmdkLayerRead(offset, buffer, done);
        if (status == VMDK_NOT_ALLOCATED)
            status = ReadFromLayer(level + 1, offset, buffer.first(done));
        RETURN_IF_FAILED(status);
        offset += done;
        buffer = buffer.subspan(done);
    }
    return S_OK;
}

HRESULT CVMDKImage::WriteDisk(uint64_t offset, ByteView data)
{
    return Top().VmdkLayerWrite(offset, data, Contents(), merge_);
}

HRESULT CVMDKImage::VmdkWriteNewCid()
{
    const VmdkLayer& top = Top();
    uint32_t cid = top.cid;
    while (cid == top.cid || cid == kNoParentCid)
        RETURN_IF_FAILED(NPlatform::GetRandomBytes(MutableBytesOf(cid)));
    return top.descriptorPath.empty() ? top.VmdkRewriteCidEmbedded(cid) : top.VmdkRewriteCidInFile(cid);
}

} // namespace NVMDK
