#pragma once

#include "archivelib/binary_interface.h"

#include <string>
#include <vector>

namespace NArchiveLib {

/// Stands between a stock handler and the open callback, to learn which volumes the handler reads from.
class VolumeRecorder final
    : public LibraryObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback, ICryptoGetTextPassword> {
public:
    VolumeRecorder(IInStream& first, IArchiveOpenCallback& callback)
        : volumes{&first}, callback_(&callback), files_(TryQuery<IArchiveOpenVolumeCallback>(&callback)),
          passwords_(TryQuery<ICryptoGetTextPassword>(&callback))
    {
    }

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) noexcept override
    {
        return callback_->SetTotal(files, bytes);
    }
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) noexcept override
    {
        return callback_->SetCompleted(files, bytes);
    }

    HRESULT GetProperty(PROPID id, PROPVARIANT* value) noexcept override
    {
        return files_ ? files_->GetProperty(id, value) : S_OK;
    }
    HRESULT GetStream(const wchar_t* name, IInStream** out) noexcept override
    {
        *out = nullptr;
        return Guarded([&] {
            ComPtr<IInStream> volume;
            RETURN_IF_FAILED(files_ ? files_->GetStream(name, volume.Put()) : S_FALSE);
            if (volume) {
                volumes.push_back(volume);
                names.emplace_back(name ? name : L"");
            }
            *out = volume.Detach();
            return S_OK;
        });
    }

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        passwordAsked = true;
        return passwords_ ? passwords_->CryptoGetTextPassword(password) : E_ABORT;
    }

    /// In the order in which they were opened.
    std::vector<ComPtr<IInStream>> volumes;
    /// Those of the volumes, as the handler asked for them; the first, which it was given, has none.
    std::vector<std::wstring> names = {{}};
    bool passwordAsked = false;

private:
    const ComPtr<IArchiveOpenCallback> callback_;
    const ComPtr<IArchiveOpenVolumeCallback> files_;
    const ComPtr<ICryptoGetTextPassword> passwords_;
};

} // namespace NArchiveLib
