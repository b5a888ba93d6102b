/*
 * Lists a folder tree once into a flat vector and serves it as an archive whose items are indices
 * into that vector. OpenFolder checks the path and fills the list, and properties are then
 * answered from the list alone. Reads go from a CFileCacheBase, which knows its item only by
 * index, through ReadFolderItem to OpenAtFront, which keeps a bounded list of open files. One lock
 * covers that list and the read itself, so reads of one folder take turns.
 */
#include "archive/folder/folder.h"

#include "frame/bytes.h"
#include "platform/file_system.h"
#include "platform/path.h"

using namespace NDVModule;

namespace NFOLDER {
namespace {

/// Few enough to leave the host its descriptors, however many files it reads.
constexpr size_t kMostOpenFiles = 32;

HRESULT RequireFolder(StringView path)
{
    NPlatform::FileInfo info;
    RETURN_IF_FAILED(NPlatform::GetFileInfo(path, info));
    return info.kind == NPlatform::FileKind::Folder ? S_OK : ERR_NOT_THIS_FORMAT;
}

class CFileCacheBase final : public ComObject<IFileCacheBase> {
public:
    CFileCacheBase(CDVFolder& folder, uint32_t itemIndex) : folder_(folder), itemIndex_(itemIndex) {}

    HRESULT Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* read) noexcept override
    {
        // The count is zeroed before anything can fail, and set again only after the read has
        // succeeded.
        SetOptional(read, 0);
        if (!buffer)
            return E_INVALIDARG;
        return Guarded([&] {
            size_t done = 0;
            RETURN_IF_FAILED(folder_.ReadFolderItem(itemIndex_, offset, MutableBytesAt(buffer, size), done));
            SetOptional(read, done);
            return S_OK;
        });
    }

private:
    CDVFolder& folder_;
    const uint32_t itemIndex_;
};

} // namespace

HRESULT CDVFolder::OpenFolder(StringView path)
{
    if (path.empty())
        return ERR_NOT_THIS_FORMAT;
    RETURN_IF_FAILED(RequireFolder(path));
    rootPath_ = path;
    return EnumerateFolder();
}

HRESULT CDVFolder::EnumerateFolder()
{
    const auto add = [&](const String& path, const NPlatform::FileInfo& info) {
        items_.push_back(
            {info.size, info.attributes, info.creationTime, info.accessTime, info.writeTime, path});
        return S_OK;
    };
    // The root has an empty relative path, and a failure there fails the whole open. For an entry
    // below it, S_OK drops just that entry and lets the walk go on.
    const auto skipUnlessRoot = [](const String& path, HRESULT) {
        return path.empty() ? E_INVALIDARG : S_OK;
    };
    return NPlatform::WalkTree(rootPath_, {add, skipUnlessRoot});
}

HRESULT CDVFolder::GetNumberOfItems(uint32_t* count) noexcept
{
    if (!count)
        return E_INVALIDARG;
    *count = static_cast<uint32_t>(items_.size());
    return S_OK;
}

HRESULT CDVFolder::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept
{
    if (!value || index >= items_.size())
        return E_INVALIDARG;
    value->vt = VT_EMPTY;
    const FolderItem& item = items_[index];
    switch (id) {
    case kpidPath: return Answer(value, StringView(item.relativePath));
    case kpidIsDir: return Answer(value, (item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    case kpidSize: return Answer(value, item.size);
    case kpidAttrib: return Answer(value, item.attributes);
    case kpidCTime: return Answer(value, item.creationTime);
    case kpidATime: return Answer(value, item.accessTime);
    case kpidMTime: return Answer(value, item.writeTime);
    default: return E_INVALIDARG;
    }
}

HRESULT CDVFolder::CreateFileCache(uint32_t itemIndex, IFileCacheBase** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    return Guarded([&] {
        *out = MakeObject<CFileCacheBase>(*this, itemIndex).Detach();
        return S_OK;
    });
}

HRESULT CDVFolder::ReadFolderItem(uint32_t index, uint64_t offset, MutableByteView buffer, size_t& done)
{
    if (index >= items_.size())
        return E_FAIL;
    // Held until the read is over, as another thread's OpenAtFront could otherwise put a different
    // file in front or close this one.
    const std::scoped_lock lock(openFilesLock_);
    RETURN_IF_FAILED(OpenAtFront(index));
    return openFiles_.front().file.ReadAt(offset, buffer, done);
}

HRESULT CDVFolder::OpenAtFront(uint32_t index)
{
    if (const auto open = std::ranges::find(openFiles_, index, &OpenFile::index); open != openFiles_.end()) {
        openFiles_.splice(openFiles_.begin(), openFiles_, open);
        return S_OK;
    }
    // Room is made before the open: with 32 files in the list, the one unused for longest is
    // closed, and the new one makes 31 + 1.
    if (openFiles_.size() == kMostOpenFiles)
        openFiles_.pop_back();

    const String path = NPlatform::JoinPath(rootPath_, items_[index].relativePath);
    NPlatform::File file;
    HRESULT status = file.Open(path);
    // The system may run out of descriptors before our own limit is reached. Closing our files
    // gives back up to 31 of them, and the open is tried once more; a second failure goes to the
    // caller.
    if (status == StatusOf(SystemError::TooManyOpenFiles)) {
        openFiles_.clear();
        status = file.Open(path);
    }
    RETURN_IF_FAILED(status);
    // Only a file that did open enters the list, so after S_OK the front one belongs to the
    // requested index.
    openFiles_.push_front({index, std::move(file)});
    return S_OK;
}

HRESULT COneFormat::GetCaps(const WCHAR* path, uint32_t, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    RETURN_IF_FAILED(Guarded([&] { return RequireFolder(ViewOf(path)); }));
    *caps = kCapsMount;
    return S_OK;
}

HRESULT COneFormat::OpenForMount(const WCHAR* path, IUnknown** out, IUnknown*) noexcept
{
    return HandOutNew<CDVFolder>(out, [&](CDVFolder& folder) { return folder.OpenFolder(ViewOf(path)); });
}

} // namespace NFOLDER
