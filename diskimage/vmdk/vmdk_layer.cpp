#include "diskimage/vmdk/vmdk_layer.h"

namespace NVMDK {
namespace {

/// The offset lies inside the layer.
template <class Extents>
auto& ExtentAt(Extents& extents, uint64_t offset)
{
    const auto endOf = [](const VmdkExtent& extent) { return extent.Range().End(); };
    return *std::ranges::upper_bound(extents, offset, {}, endOf);
}

} // namespace

HRESULT VmdkLayer::VmdkLayerRead(uint64_t offset, MutableByteView buffer, size_t& done) const
{
    if (offset < Size())
        return ExtentAt(extents, offset).VmdkReadExtentSectors(offset, buffer, done);
    done = buffer.size();
    return ReadZeros(offset, buffer);
}

HRESULT VmdkLayer::VmdkLayerWrite(uint64_t offset, ByteView data, const DiskReader& disk, MergeBuffer& merge)
{
    while (!data.empty()) {
        size_t done = 0;
        RETURN_IF_FAILED(ExtentAt(extents, offset).VmdkWriteExtentSectors(offset, data, done, disk, merge));
        offset += done;
        data = data.subspan(done);
    }
    return S_OK;
}

HRESULT VmdkLayer::VmdkLayerLoadGrainWindows(ByteRange volume, size_t tablePages)
{
    for (VmdkExtent& extent : extents)
        RETURN_IF_FAILED(extent.VmdkLoadGrainTableWindow(volume, tablePages));
    return S_OK;
}

HRESULT VmdkLayer::VmdkReopenExtentsReadOnly()
{
    for (const VmdkExtent& extent : extents)
        RETURN_IF_FAILED(extent.File()->ReopenReadOnly());
    return S_OK;
}

HRESULT VmdkLayer::VmdkRewriteCidInFile(uint32_t newCid) const
{
    NPlatform::File file;
    uint64_t size = 0;
    RETURN_IF_FAILED(file.Open(descriptorPath, NPlatform::OpenMode::ReadWrite));
    RETURN_IF_FAILED(file.GetSize(size));
    if (size > kLargestDescriptor)
        return E_FAIL;

    std::string text(size, '\0');
    RETURN_IF_FAILED(file.ReadExactAt(0, MutableBytesOf(text)));
    RETURN_IF_FAILED(SetDescriptorCid(text, cid, newCid));
    // A text that has grown must not be cut off by a full disk.
    if (text.size() > size)
        RETURN_IF_FAILED(file.WriteAt(size, BytesOf(std::string(text.size() - size, '\n'))));
    return file.WriteAt(0, BytesOf(text));
}

HRESULT VmdkLayer::VmdkRewriteCidEmbedded(uint32_t newCid) const
{
    ImageFile& file = *extents.front().File();
    const ByteRange area = extents.front().EmbeddedDescriptor();
    std::string text(area.size, '\0');
    RETURN_IF_FAILED(file.ReadAt(area.offset, MutableBytesOf(text)));
    text.resize(std::min(text.find('\0'), text.size()));

    RETURN_IF_FAILED(SetDescriptorCid(text, cid, newCid));
    if (text.size() > area.size)
        return E_FAIL;
    text.resize(area.size);
    return file.WriteAt(area.offset, BytesOf(text));
}

} // namespace NVMDK
