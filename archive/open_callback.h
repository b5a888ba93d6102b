// The callback that the archive library gets for one open. It tells about the archive file, opens further
// volumes, and passes everything else on to the host.
#pragma once

#include "archive/framework/archive_link.h"
#include "archive/in_file_stream.h"
#include "archive/open_ui.h"
#include "platform/file_system.h"

#include <set>

namespace NDV7Z {

class COpenCallbackImp final
    : public LibraryObject<NFramework::OpenCallback, NSevenZip::IExpandOpenCallback,
                           NSevenZip::IArchiveOpenVolumeCallback, NSevenZip::IArchiveOpenSetSubArchiveName,
                           NSevenZip::ICryptoGetTextPassword> {
public:
    /// With this one, neither the callback nor its streams answer the extension interfaces.
    explicit COpenCallbackImp(IBasicOpenCallbackUI& ui) : callback_(&ui) {}
    explicit COpenCallbackImp(IOpenCallbackUI& ui)
        : extensions_(Extensions::Offered), callback_(&ui), extendedCallback_(&ui)
    {
    }

    /// Opens the archive file, beside which its volumes will be looked for.
    HRESULT OpenArchiveFile(StringView path, ComPtr<CInFileStream>& stream,
                            FileJoining joining = FileJoining::None);
    /// The library may keep this object for longer than the opener keeps its UI.
    void ForgetUI();

    bool WasPasswordAsked() const override { return passwordAsked_; }
    bool WasVolumeMissing() const override { return volumeMissing_; }
    bool HasFurtherVolumes() const override { return !fileNames_.empty(); }
    /// The first volume that was asked for and is not there, in the archive's folder as its path was given.
    const std::optional<String>& MissingVolume() const { return missingVolume_; }

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) noexcept override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) noexcept override;

    HRESULT GetArchiveSizeLow(uint32_t* size) noexcept override;
    HRESULT IsSelfExtractor() noexcept override;
    HRESULT SetOpenValue(uint32_t value) noexcept override;
    HRESULT IsMountOpen(uint32_t* mountOpen) noexcept override;
    HRESULT SetOpenError(HRESULT status) noexcept override;

    HRESULT GetProperty(PROPID id, NSevenZip::PROPVARIANT* value) noexcept override;
    HRESULT GetStream(const wchar_t* name, IInStream** out) noexcept override;
    HRESULT SetSubArchiveName(const wchar_t* name) noexcept override;
    HRESULT CryptoGetTextPassword(NSevenZip::BSTR* password) noexcept override;

private:
    class CInFileStreamVol;

    void* FindFace(const GUID& id) noexcept override;
    HRESULT OpenVolume(const String& name, IInStream** out);

    const Extensions extensions_ = Extensions::Hidden;
    IBasicOpenCallbackUI* callback_;
    IOpenCallbackUI* extendedCallback_ = nullptr;

    String folderPrefix_;
    /// As the caller wrote it.
    String givenFolder_;
    /// Of the archive file, or of the volume that was last looked up.
    String fileName_;
    NPlatform::FileInfo fileInfo_;
    /// Set while an archive inside another is opened; it has no volumes of its own.
    std::optional<std::wstring> subArchiveName_;
    /// The further volumes that are open.
    std::multiset<String> fileNames_;
    bool passwordAsked_ = false;
    bool volumeMissing_ = false;
    std::optional<String> missingVolume_;
};

} // namespace NDV7Z
