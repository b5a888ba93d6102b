#include "diskimage/vmdk/vmdk_layer.h"

namespace NVMDK {
namespace {

/// Cuts a request inside the layer at the ends of its extents, and calls `serve(extent, offset, piece)`.
template <class Extents, class Byte, class Serve>
HRESULT ForEachExtent(Extents& extents, uint64_t offset, std::span<Byte> buffer, Serve&& serve)
{
    auto extent = std::ranges::upper_bound(extents, offset, {},
                                           [](const VmdkExtent& each) { return each.Range().End(); });
    for (; !buffer.empty(); ++extent) {
        const size_t size = std::min<uint64_t>(buffer.size(), extent->Range().End() - offset);
        RETURN_IF_FAILED(serve(*extent, offset, buffer.first(size)));
        offset += size;
        buffer = buffer.subspan(size);
    }
    return S_OK;
}

} // namespace

HRESULT VmdkLayer::VmdkLayerRead(uint64_t offset, MutableByteView buffer, const DiskReader& parent) const
{
    return ForEachExtent(extents, offset, ClipToDisk(offset, buffer, Size()),
                         [&](const VmdkExtent& extent, uint64_t at, MutableByteView piece) {
                             return extent.VmdkReadExtentSectors(at, piece, parent);
                         });
}

HRESULT VmdkLayer::VmdkLayerWrite(uint64_t offset, ByteView data, const DiskReader& parent,
                                  MergeBuffer& merge)
{
    return ForEachExtent(extents, offset, data, [&](VmdkExtent& extent, uint64_t at, ByteView piece) {
        return extent.VmdkWriteExtentSectors(at, piece, parent, merge);
    });
}

HRESULT VmdkLayer::VmdkLayerLoadGrainWindows(ByteRange volume)
{
    for (VmdkExtent& extent : extents)
        RETURN_IF_FAILED(extent.VmdkLoadGrainTableWindow(volume));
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
