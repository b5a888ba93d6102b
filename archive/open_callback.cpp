/*
 * Answers the library's questions during one open: the properties of the current file, streams for
 * further volumes, and progress, password and extension calls, which go on to the host's UI.
 * OpenArchiveFile comes first, since it records the folder in which GetStream then looks for
 * volumes and the file data that GetProperty reports. Finding a volume replaces those file data,
 * while a sub-archive name switches both methods to reduced answers. ForgetUI ends the link to the
 * host, after which the forwarded calls get fixed answers.
 */
#include "archive/open_callback.h"

#include "archive/framework/conversion.h"
#include "platform/path.h"

using namespace NFramework;

namespace NDV7Z {

/// A further volume, listed by its callback for as long as it is open.
class COpenCallbackImp::CInFileStreamVol final : public CInFileStream {
public:
    // The name is listed before Open is tried; if that fails, releasing the object takes it off
    // again. A multiset lets one volume be open twice, each stream removing just its own entry.
    CInFileStreamVol(COpenCallbackImp& callback, const String& name)
        : CInFileStream(callback.extensions_), callbackRef_(&callback),
          entry_(callback.fileNames_.insert(name))
    {
    }

private:
    ~CInFileStreamVol() override { callbackRef_->fileNames_.erase(entry_); }

    // Keeps the list alive until the destructor has erased its entry, even if the stream is
    // released after everything else.
    const ComPtr<COpenCallbackImp> callbackRef_;
    const std::multiset<String>::const_iterator entry_;
};

HRESULT COpenCallbackImp::OpenArchiveFile(StringView path, ComPtr<CInFileStream>& stream, FileJoining joining)
{
    // A volume may be asked for after the host has changed its current folder.
    const String fullPath = NPlatform::FullPath(path);
    folderPrefix_ = NPlatform::FolderOf(fullPath);
    givenFolder_ = NPlatform::FolderOf(path);
    fileName_ = NPlatform::FileName(fullPath);
    RETURN_IF_FAILED(NPlatform::GetFileInfo(fullPath, fileInfo_));

    const auto file = MakeObject<CInFileStream>(extensions_);
    const HRESULT status = file->Open(path, joining);
    // Noted before the failure is returned, since OpenFile reads it for its report to the host.
    if (Failed(status) && file->MissingPart())
        missingVolume_ = file->MissingPart();
    RETURN_IF_FAILED(status);
    stream = file;
    return S_OK;
}

void COpenCallbackImp::ForgetUI()
{
    callback_ = nullptr;
    extendedCallback_ = nullptr;
}

// Without the extended UI the interface is not found at all, so the library is not offered methods
// that would just fail.
void* COpenCallbackImp::FindFace(const GUID& id) noexcept
{
    const bool hidden = extensions_ == Extensions::Hidden && id == IExpandOpenCallback::iid;
    return hidden ? nullptr : BasicComObject::FindFace(id);
}

HRESULT COpenCallbackImp::SetTotal(const uint64_t* files, const uint64_t* bytes) noexcept
{
    return callback_ ? callback_->Open_SetTotal(files, bytes) : S_OK;
}

HRESULT COpenCallbackImp::SetCompleted(const uint64_t* files, const uint64_t* bytes) noexcept
{
    return callback_ ? callback_->Open_SetCompleted(files, bytes) : S_OK;
}

// This and the next four calls fail with E_FAIL while no extended UI is set, be it from the start
// or after ForgetUI.
HRESULT COpenCallbackImp::GetArchiveSizeLow(uint32_t* size) noexcept
{
    return extendedCallback_ ? extendedCallback_->GetArchiveSizeLow(size) : E_FAIL;
}

HRESULT COpenCallbackImp::IsSelfExtractor() noexcept
{
    return extendedCallback_ ? extendedCallback_->IsSelfExtractor() : E_FAIL;
}

HRESULT COpenCallbackImp::SetOpenValue(uint32_t value) noexcept
{
    return extendedCallback_ ? extendedCallback_->SetOpenValue(value) : E_FAIL;
}

HRESULT COpenCallbackImp::IsMountOpen(uint32_t* mountOpen) noexcept
{
    return extendedCallback_ ? extendedCallback_->IsMountOpen(mountOpen) : E_FAIL;
}

HRESULT COpenCallbackImp::SetOpenError(HRESULT status) noexcept
{
    return extendedCallback_ ? extendedCallback_->SetOpenError(status) : E_FAIL;
}

HRESULT COpenCallbackImp::GetProperty(PROPID id, NSevenZip::PROPVARIANT* value) noexcept
{
    *value = {};
    // A property without an answer is left empty with S_OK, here as in the default case below.
    if (subArchiveName_)
        return id == kpidName ? Answer(value, std::wstring_view(*subArchiveName_)) : S_OK;
    switch (id) {
    case kpidName: return Guarded([&] { return Answer(value, std::wstring_view(ToLibraryText(fileName_))); });
    case kpidIsDir: return Answer(value, fileInfo_.kind == NPlatform::FileKind::Folder);
    case kpidSize: return Answer(value, fileInfo_.size);
    case kpidAttrib: return Answer(value, fileInfo_.attributes);
    case kpidCTime: return Answer(value, fileInfo_.creationTime);
    case kpidATime: return Answer(value, fileInfo_.accessTime);
    case kpidMTime: return Answer(value, fileInfo_.writeTime);
    default: return S_OK;
    }
}

HRESULT COpenCallbackImp::GetStream(const wchar_t* name, IInStream** out) noexcept
{
    *out = nullptr;
    if (subArchiveName_)
        return S_FALSE;
    RETURN_IF_FAILED(callback_ ? callback_->Open_CheckBreak() : S_OK);
    const HRESULT status = Guarded([&] { return OpenVolume(FromLibraryText(name), out); });
    // Once set it stays, even if a later volume is found.
    volumeMissing_ |= status == S_FALSE;
    return status;
}

HRESULT COpenCallbackImp::OpenVolume(const String& name, IInStream** out)
{
    // The name may come from the archive.
    if (!NPlatform::StaysInside(name))
        return S_FALSE;
    const String path = NPlatform::FindCompanion(folderPrefix_ + name);
    NPlatform::FileInfo info;
    // A folder of that name is no volume and counts as missing.
    if (Failed(NPlatform::GetFileInfo(path, info)) || info.kind == NPlatform::FileKind::Folder) {
        if (!missingVolume_)
            missingVolume_ = givenFolder_ + name;
        return S_FALSE;
    }
    fileName_ = NPlatform::FileName(path);
    fileInfo_ = info;

    auto volume = MakeObject<CInFileStreamVol>(*this, name);
    RETURN_IF_FAILED(volume->Open(path));
    *out = volume.Detach();
    return S_OK;
}

HRESULT COpenCallbackImp::SetSubArchiveName(const wchar_t* name) noexcept
{
    return Guarded([&] {
        subArchiveName_ = name;
        return S_OK;
    });
}

HRESULT COpenCallbackImp::CryptoGetTextPassword(NSevenZip::BSTR* password) noexcept
{
    if (!callback_)
        return E_NOTIMPL;
    // Set before the host is asked, so it holds even if the host gives no password.
    passwordAsked_ = true;
    return RelayPassword(password, [&](BSTR* text) { return callback_->Open_CryptoGetTextPassword(text); });
}

} // namespace NDV7Z
