// A folder, mounted like an archive. The tree is listed once, at the open; a file is opened at its first
// read.
#pragma once

#include "platform/file.h"
#include "tarvolo/descriptor.h"

#include <list>
#include <mutex>
#include <vector>

namespace NFOLDER {

// One entry as the listing found it. Size and times are not refreshed, so a file that changes
// later still reports the old ones, while reads go to the file itself.
struct FolderItem {
    uint64_t size;
    uint32_t attributes;
    FILETIME creationTime;
    FILETIME accessTime;
    FILETIME writeTime;
    // Relative to the folder's root; OpenAtFront joins the two to reach the file.
    String relativePath;
};

class CDVFolder final : public ComObject<NDVModule::IDVArchiveBase, NDVModule::IDVModuleDynamicExtract> {
public:
    // Comes before the other calls, as it fills the list whose indices they take.
    HRESULT OpenFolder(StringView path);
    HRESULT ReadFolderItem(uint32_t index, uint64_t offset, MutableByteView buffer, size_t& done);

    HRESULT GetArchiveInfo(NDVModule::ArchiveInfo*) noexcept override { return E_NOTIMPL; }
    HRESULT GetNumberOfProperties(uint32_t*) noexcept override { return E_NOTIMPL; }
    HRESULT GetPropertyInfo(uint32_t, PROPID*) noexcept override { return E_NOTIMPL; }
    HRESULT GetNumberOfItems(uint32_t* count) noexcept override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept override;
    HRESULT GetComment(void*, uint32_t*) noexcept override { return E_NOTIMPL; }

    HRESULT SetCallback(IUnknown*) noexcept override { return S_OK; }
    HRESULT CreateFileCache(uint32_t itemIndex, NDVModule::IFileCacheBase** out) noexcept override;

private:
    struct OpenFile {
        uint32_t index;
        NPlatform::File file;
    };

    HRESULT EnumerateFolder();
    // The caller holds openFilesLock_ and has checked the index against items_. After S_OK the
    // file is the front one of openFiles_.
    HRESULT OpenAtFront(uint32_t index);

    String rootPath_;
    std::vector<FolderItem> items_;
    // Guards openFiles_ only; items_ and rootPath_ are written during the open and just read
    // afterwards, without it.
    std::mutex openFilesLock_;
    std::list<OpenFile> openFiles_; ///< The one read last comes first.
};

class COneFormat final : public NDVModule::FormatDescriptor {
public:
    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override;
};

} // namespace NFOLDER
