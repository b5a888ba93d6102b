/*
 * Builds the chain of layers of a VMDK by recursion. Opening a file reads its descriptor, adds a
 * layer and goes through the lines; a parent line opens the next file at once, and an extent line
 * adds an extent to the layer. Files are known by their id rather than their path, so loops and
 * shared files are noticed under other names too. The content ids are compared only when the whole
 * chain stands, because a CID line may come after the line that opened the parent.
 */
#include "diskimage/vmdk/vmdk_chain.h"

#include "diskimage/partitioned_image.h"

#include <map>
#include <set>

using namespace NPlatform;

namespace NVMDK {
namespace {

// Any longer line ends the open, even one whose kind would be ignored.
constexpr size_t kLongestLine = 998;

HRESULT ReadText(ImageFile& file, ByteRange range, std::string& text)
{
    // Takes memory for the whole range before reading, so callers must bound it; both keep it
    // within kLargestDescriptor.
    text.resize(range.size);
    return file.ReadAt(range.offset, MutableBytesOf(text));
}

HRESULT ReadDescriptor(ImageFile& file, std::string& text, bool& embedded)
{
    VmdkSparseHeader header{};
    RETURN_IF_FAILED(file.ReadAt(0, MutableBytesOf(header)));
    // The same first bytes are looked at as text and then as a header: a file that begins with the
    // signature is all descriptor, any other must be a sparse file with the descriptor inside.
    embedded = !TextOf(BytesOf(header)).starts_with(kDescriptorSignature);
    if (!embedded)
        return file.Size() < kLargestDescriptor ? ReadText(file, {0, file.Size()}, text) : E_FAIL;

    RETURN_IF_FAILED(header.CheckMagic());
    if (!file.HoldsWholeSectors())
        return ERR_VMDK_FILE_DAMAGED;
    // DescriptorArea answers an empty range for this, not a failure. An extent may do without a
    // descriptor, but a file that is opened as a disk may not.
    if (header.descriptorOffset == 0)
        return ERR_VMDK_NEED_DESCRIPTOR;
    if (header.compressAlgorithm != 0)
        return ERR_VMDK_NOT_SUPPORT_OPTIMIZED;
    const auto area = DescriptorArea(header, file.Size());
    return area ? ReadText(file, *area, text) : ERR_VMDK_INVALID_HEADER;
}

HRESULT VmdkCheckChain(const VmdkChain& chain)
{
    // The first layer is compared with itself and passes; from then on each layer must have the id
    // that the one above it expects. A top with parent id 7 needs a next layer with id 7, and the
    // last must expect kNoParentCid, so a parent id without a parent file is refused. The chain
    // must not be empty.
    uint32_t expected = chain.front().cid;
    for (const VmdkLayer& layer : chain) {
        if (layer.cid != expected)
            return ERR_VMDK_LOWER_FILE_CHANGED;
        if (layer.extents.empty())
            return ERR_VMDK_FILE_NOT_FIND;
        expected = layer.parentCid;
    }
    return expected == kNoParentCid ? S_OK : ERR_VMDK_DESCRIPTOR_ILLEGAL;
}

class ChainOpener {
public:
    ChainOpener(CDiskImageIOBase& io, bool& readOnly, VmdkChain& chain, VmdkFileAtFault* culprit)
        : io_(io), readOnly_(readOnly), chain_(chain), culprit_(culprit)
    {
    }

    HRESULT VmdkOpenFile(const String& path)
    {
        FileInfo info;
        RETURN_IF_FAILED(GetFileInfo(path, info));
        // A file that comes up a second time would make the chain a loop. The length is tested
        // before the new layer is added, so the chain never exceeds kMaxChainLength.
        if (!openedFiles_.insert(info.id).second || chain_.size() == kMaxChainLength)
            return ERR_VMDK_DESCRIPTOR_ILLEGAL;

        std::string text;
        bool embedded = false;
        {
            // This object is gone before the lines are parsed, since they may open the same file
            // again as an extent.
            ImageFile file(io_);
            RETURN_IF_FAILED(file.Open(path));
            RETURN_IF_FAILED(ReadDescriptor(file, text, embedded));
            if (!readOnly_)
                RETURN_IF_FAILED(file.ReopenWritable(readOnly_));
        }
        return VmdkParseDescriptor(text, path, embedded);
    }

private:
    struct ExtentFile {
        const VmdkLayer* layer;
        std::shared_ptr<ImageFile> file;
    };

    HRESULT VmdkParseDescriptor(std::string_view text, const String& path, bool embedded)
    {
        // The layer takes its place first, so that a parent which one of its lines opens comes after it.
        VmdkLayer& layer = chain_.emplace_back();
        // Only the top layer is ever written; those below it are read only from the start.
        layer.readOnly = readOnly_ || !IsTop(layer);
        // An empty descriptor path marks a layer whose descriptor is inside its sparse file;
        // VmdkAddExtent goes by it.
        if (!embedded)
            layer.descriptorPath = path;
        // Opening a parent adds to the chain while `layer` is still in use. That works because a
        // deque keeps references to its elements valid when it grows at the end; a vector would
        // not.
        for (const std::string_view line : SplitLines(text))
            RETURN_IF_FAILED(line.size() > kLongestLine ? E_FAIL
                                                        : VmdkParseDescriptorLine(line, layer, path));
        return S_OK;
    }

    HRESULT VmdkParseDescriptorLine(std::string_view line, VmdkLayer& layer, const String& path)
    {
        switch (KindOfLine(line)) {
        case LineKind::Version: return VmdkParseVersion(line);
        case LineKind::Cid: return VmdkParseCid(line, layer.cid);
        case LineKind::ParentCid: return VmdkParseCid(line, layer.parentCid);
        case LineKind::CreateType: return VmdkParseCreateType(line, layer.extentKind);
        case LineKind::ParentHint: return VmdkOpenParent(line, path);
        case LineKind::NoAccessExtent: return ERR_VMDK_EXTENT_NOACCESS;
        case LineKind::Extent: return VmdkAddExtent(line, layer, path);
        case LineKind::Other: break;
        }
        return S_OK;
    }

    HRESULT VmdkOpenParent(std::string_view line, const String& path)
    {
        String parent;
        RETURN_IF_FAILED(VmdkParseQuotedPath(line, path, parent));
        parent = FindCompanion(parent);
        return NoteIfAtFault(VmdkOpenFile(parent), parent);
    }

    HRESULT VmdkAddExtent(std::string_view line, VmdkLayer& layer, const String& path)
    {
        ExtentLine extent;
        RETURN_IF_FAILED(VmdkParseExtentLine(line, path, extent));
        // Subtracting from the limit cannot wrap, since every earlier extent passed this same
        // test. With a limit of 100 and 90 in use, an extent of 20 is refused because 20 is more
        // than 10.
        if (SectorsToBytes(extent.sectors) > SectorsToBytes(kLargestLayerSectors) - layer.Size())
            return ERR_DISK_TOO_LARGE;
        bool itself = false;
        if (layer.descriptorPath.empty())
            RETURN_IF_FAILED(ApplyNameRule(layer, path, extent, itself));
        // The type line must come before the extents: until then the layer has no kind, which
        // equals neither of the two.
        if (extent.kind != layer.extentKind)
            return ERR_VMDK_DESCRIPTOR_ILLEGAL;
        // It is opened where it leads, so that a link changed in the meantime takes it nowhere else.
        if (!itself) {
            auto place = PlaceInFolderOf(path, FindCompanion(extent.path));
            if (!place)
                return NoteIfAtFault(ERR_VMDK_EXTENT_OUTSIDE_FOLDER, extent.path);
            extent.path = std::move(*place);
        }

        layer.readOnly |= extent.readOnly;
        std::shared_ptr<ImageFile> file;
        RETURN_IF_FAILED(OpenExtentFile(extent, !itself, layer, file));
        // The extent begins where the layer ended so far, so the order of the lines is the order
        // on the disk.
        return layer.extents.emplace_back(std::move(file), layer.Size(), extent).VmdkOpenExtent();
    }

    /// A sparse file is its own first extent, whatever name its descriptor gives it, at every level of the
    /// chain: once copied or renamed, it has no other extent.
    HRESULT ApplyNameRule(const VmdkLayer& layer, const String& path, ExtentLine& extent, bool& itself)
    {
        // The first extent was given the file's own path instead of the name in its line, so a
        // second extent cannot belong to it.
        if (renamed_.contains(&layer))
            return ERR_VMDK_FILE_NOT_MATCH;
        itself = layer.extents.empty();
        if (itself && extent.path != path) {
            renamed_.insert(&layer);
            extent.path = path;
        }
        return S_OK;
    }

    /// `placed`: the extent's path was found in the descriptor's folder, and is where the file must be.
    HRESULT OpenExtentFile(const ExtentLine& extent, bool placed, VmdkLayer& layer,
                           std::shared_ptr<ImageFile>& file)
    {
        const String path = FindCompanion(extent.path);
        FileInfo info;
        RETURN_IF_FAILED(NoteIfAtFault(GetFileInfo(path, info), path));
        // Looked up by id, so that two names of one file lead to the same entry and to one shared
        // ImageFile.
        const auto [known, isNew] =
            extentFiles_.try_emplace(info.id, ExtentFile{&layer, std::make_shared<ImageFile>(io_)});
        file = known->second.file;
        // Only the flat extents of one layer can lie side by side in a file.
        if (!isNew)
            return extent.kind == ExtentKind::Flat && known->second.layer == &layer
                       ? S_OK
                       : ERR_VMDK_DESCRIPTOR_ILLEGAL;
        RETURN_IF_FAILED(file->Open(path));
        // Asked of the open file, because the path was found earlier and may lead elsewhere by
        // now.
        if (placed && !file->IsAt(path))
            return NoteIfAtFault(ERR_VMDK_EXTENT_OUTSIDE_FOLDER, extent.path);
        // Grains go at the end of the file, which may have room beyond them: it opens as it did.
        if (extent.kind == ExtentKind::Sparse)
            file->GrowInSteps();
        return layer.readOnly ? S_OK : file->ReopenWritable(layer.readOnly);
    }

    bool IsTop(const VmdkLayer& layer) const { return &layer == &chain_.front(); }

    /// The first file found at fault is the one to name: a parent's own parent or extent comes before it.
    HRESULT NoteIfAtFault(HRESULT status, const String& path)
    {
        const bool named =
            status == StatusOf(SystemError::FileNotFound) || status == ERR_VMDK_EXTENT_OUTSIDE_FOLDER;
        // A status that is still a success means that nothing was noted yet, so the caller must
        // pass a fresh record.
        if (named && culprit_ && Succeeded(culprit_->status))
            *culprit_ = {path, status};
        return status;
    }

    CDiskImageIOBase& io_;
    bool& readOnly_;
    VmdkChain& chain_;
    std::set<FileId> openedFiles_;
    std::map<FileId, ExtentFile> extentFiles_;
    VmdkFileAtFault* const culprit_;
    // Addresses serve as keys here and in ExtentFile, which holds only while the chain neither
    // moves nor drops layers.
    std::set<const VmdkLayer*> renamed_;
};

} // namespace

HRESULT VmdkOpenChain(CDiskImageIOBase& io, const String& path, bool& readOnly, VmdkChain& chain,
                      VmdkFileAtFault* culprit)
{
    chain.clear();
    // On failure the chain keeps the layers opened so far and must not be used.
    RETURN_IF_FAILED(ChainOpener(io, readOnly, chain, culprit).VmdkOpenFile(path));
    RETURN_IF_FAILED(VmdkCheckChain(chain));
    // A read-only extent in the top layer makes the whole disk read only; the layers below have no
    // say.
    readOnly |= chain.front().readOnly;
    return S_OK;
}

} // namespace NVMDK
