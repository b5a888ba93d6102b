#include "diskimage/vmdk/vmdk_image.h"

#include "platform/file_system.h"
#include "platform/random.h"

#include <set>

using namespace NDVModule;
using NPlatform::FileId;
using NPlatform::FileInfo;

namespace NVMDK {

CVMDKImage::~CVMDKImage()
{
    if (opened_ && !readOnly_)
        std::ignore = Guarded([this] { return VmdkWriteNewCid(); }); // A release has no way to report it.
}

HRESULT CVMDKImage::OpenFiles(const String& path, IDVImageOpenCallback& callback)
{
    // Any file of the chain may yet be declined, and until then none is to be opened for writing.
    bool onlyLooking = true;
    VmdkFileAtFault culprit;
    const HRESULT status = VmdkOpenChain(Io(), path, onlyLooking, chain_, &culprit);
    // The snapshot itself is there: the host learns which of the files that it names is not, or may not be
    // used.
    if (Failed(status) && status == culprit.status)
        ReportFileAtFault(callback, culprit.path, status);
    RETURN_IF_FAILED(status);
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
    bool apart = true;
    RETURN_IF_FAILED(CheckFlatExtents(apart));
    for (VmdkExtent& extent : Top().extents) {
        if (apart && extent.Range().Overlaps(volume))
            RETURN_IF_FAILED(extent.CheckGrains(apart));
    }
    return apart ? S_OK : OpenReadOnlyInstead();
}

/// Flat extents may share a file, but not its bytes, and none may be the file of a descriptor: a write to
/// one extent would change what another reads, or what the chain is.
HRESULT CVMDKImage::CheckFlatExtents(bool& apart) const
{
    std::set<FileId> descriptors;
    for (const VmdkLayer& layer : chain_) {
        FileInfo info;
        if (!layer.descriptorPath.empty()) {
            RETURN_IF_FAILED(GetFileInfo(layer.descriptorPath, info));
            descriptors.insert(info.id);
        }
    }

    std::vector<std::pair<FileId, ByteRange>> runs;
    for (const VmdkExtent& extent : chain_.front().extents) {
        FileInfo info;
        if (!extent.FlatRun())
            continue;
        RETURN_IF_FAILED(GetFileInfo(extent.File()->Path(), info));
        runs.emplace_back(info.id, *extent.FlatRun());
    }
    // In the order of their offsets, each run of a file must begin where those before it have ended.
    std::ranges::sort(runs, {}, [](const auto& run) { return std::pair(run.first, run.second.offset); });
    apart = true;
    std::optional<FileId> file;
    uint64_t end = 0;
    for (const auto& [id, run] : runs) {
        if (id != file)
            end = 0;
        file = id;
        apart &= !descriptors.contains(id) && run.offset >= end;
        end = std::max(end, run.End());
    }
    return S_OK;
}

/// Grain tables take 4 bytes for each 64 KiB of the disk, 128 MiB at 2 TiB. They are read a page at a time as
/// they are needed, and the sparse extents that hold the volume, in every layer, share 1 MiB of pages, for
/// 16 GiB of the disk; each keeps two at least, one for reads and one for writes.
HRESULT CVMDKImage::VmdkLoadGrainWindows(ByteRange volume)
{
    constexpr size_t kTablePages = 256;
    constexpr size_t kLeastTablePages = 2;
    size_t sharing = 0;
    for (const VmdkLayer& layer : chain_)
        sharing += std::ranges::count_if(layer.extents, [&](const VmdkExtent& extent) {
            return extent.IsSparse() && extent.Range().Overlaps(volume);
        });
    const size_t pages = std::max(kTablePages / std::max<size_t>(sharing, 1), kLeastTablePages);
    for (VmdkLayer& layer : chain_)
        RETURN_IF_FAILED(layer.VmdkLayerLoadGrainWindows(volume, pages));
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
