#include "cdimage/isowriter/compress_to_iso.h"

#include "cdimage/drivecopy/drive_copy.h"
#include "cdimage/isowriter/session.h"
#include "cdimage/isowriter/source_tree.h"
#include "cdimage/isowriter/tree_walk.h"
#include "frame/file_format.h"
#include "platform/clock.h"

using namespace NDVModule;

namespace NISO {
namespace {

constexpr StringView kDefaultLabel = u"ISO";
constexpr uint64_t kFileSizeLimit = 2 * GiB;

HRESULT AskVolumeLabel(IDVImageOptions& options, I_Image& image)
{
    std::array<WCHAR, kLongestVolumeLabel> label{};
    if (Failed(options.GetVolumeLabel(label.data(), kLongestVolumeLabel)))
        return E_FAIL;
    image.SetVolumeLabel(FieldText(label).empty() ? kDefaultLabel : FieldText(label));
    return S_OK;
}

HRESULT AskItemInfo(IDVUpdateCallback& callback, uint32_t index, IsoItemInfo& info)
{
    PropVariant value;
    RETURN_IF_FAILED(callback.GetProperty(index, kpidAttrib, value.Put()));
    info.isDirectory = (value.UInt32().value_or(0) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A host is asked for all three times, although an image has room for the last alone.
    for (const PROPID time : {kpidCTime, kpidATime, kpidMTime})
        RETURN_IF_FAILED(callback.GetProperty(index, time, value.Put()));
    info.writeTime = value.Time().value_or(FILETIME{});
    if (info.isDirectory)
        return S_OK;

    RETURN_IF_FAILED(callback.GetProperty(index, kpidSize, value.Put()));
    const uint64_t size = value.Number().value_or(0);
    if (size >= kFileSizeLimit)
        return E_FAIL;
    info.size = static_cast<uint32_t>(size);
    info.itemIndex = index;
    return S_OK;
}

HRESULT AddTreeToSession(const SourceTree& source, FILETIME buildTime, I_Image& image, uint64_t& totalBytes,
                         IDVUpdateCallback& callback)
{
    std::unordered_map<const SourceTreeNode*, IsoTreeEntry*> directories{{&source.Root(), nullptr}};
    for (const SourceTreeNode* node : DepthFirstBelow(source.Root())) {
        IsoItemInfo info{.isDirectory = true, .writeTime = buildTime, .name = node->name};
        if (node->itemIndex != SourceTreeNode::kNoItem)
            RETURN_IF_FAILED(AskItemInfo(callback, node->itemIndex, info));

        IsoTreeEntry* const parent = directories.at(node->parent);
        if (info.isDirectory)
            directories[node] = image.AddDirectory(parent, info);
        else if (node->children.empty())
            image.AddFile(parent, info);
        else
            return E_INVALIDARG; // The items below a file would have no place in the image.
        totalBytes += info.size;
    }
    return S_OK;
}

HRESULT BuildIsoFromItems(IDVUpdateCallback& callback, IDVImageOptions& options)
{
    SourceTree source;
    RETURN_IF_FAILED(source.BuildSourceTree(callback));

    const FILETIME buildTime = NPlatform::CurrentTime();
    CSession session(buildTime);
    RETURN_IF_FAILED(AskVolumeLabel(options, session));
    uint64_t totalBytes = 0;
    RETURN_IF_FAILED(AddTreeToSession(source, buildTime, session, totalBytes, callback));
    RETURN_IF_FAILED(callback.SetTotal(totalBytes));

    String path;
    RETURN_IF_FAILED(AskOutputPath(callback, path));
    const HRESULT status = session.WriteImage(path, callback);
    const HRESULT answer = callback.SetOperationResult(status);
    return Failed(status) ? E_FAIL : answer;
}

} // namespace

HRESULT CompressToIso(IDVUpdateCallback* callback) noexcept
{
    if (!callback)
        return E_INVALIDARG;
    const ComPtr<IDVUpdateCallback> host(callback);
    ComPtr<IDVImageOptions> options;
    RETURN_IF_FAILED(Query(callback, options));
    WCHAR letter = 0;
    uint16_t speed = 0;
    RETURN_IF_FAILED(options->GetDriveLetter(&letter));
    RETURN_IF_FAILED(options->GetDriveSpeed(&speed));
    if (letter == 0)
        return Guarded([&] { return BuildIsoFromItems(*host, *options); });

    const HRESULT status = Guarded([&] { return CopyDriveToIso(letter, speed, *host); });
    const HRESULT answer = host->SetOperationResult(status);
    return Failed(status) ? status : answer;
}

} // namespace NISO
