#pragma once

#include "archivelib/binary_interface.h"

namespace NArchiveLib {

/// Stands between a stock handler and the open callback and passes every call on. A class derived from it
/// sees each further volume that the handler opens, and may show the handler another stream in its place.
class OpenCallbackRelay
    : public LibraryObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback, ICryptoGetTextPassword> {
public:
    explicit OpenCallbackRelay(IArchiveOpenCallback& callback)
        : callback_(&callback), files_(TryQuery<IArchiveOpenVolumeCallback>(&callback)),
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
    HRESULT GetStream(const wchar_t* name, IInStream** out) noexcept final
    {
        *out = nullptr;
        return Guarded([&] {
            ComPtr<IInStream> volume;
            RETURN_IF_FAILED(files_ ? files_->GetStream(name, volume.Put()) : S_FALSE);
            if (volume)
                RETURN_IF_FAILED(Opened(name ? name : L"", volume));
            *out = volume.Detach();
            return S_OK;
        });
    }

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        return passwords_ ? passwords_->CryptoGetTextPassword(password) : E_ABORT;
    }

protected:
    /// The handler opened the volume `name`; it is shown `volume`, which this may replace.
    virtual HRESULT Opened(const wchar_t* name, ComPtr<IInStream>& volume) = 0;

private:
    const ComPtr<IArchiveOpenCallback> callback_;
    const ComPtr<IArchiveOpenVolumeCallback> files_;
    const ComPtr<ICryptoGetTextPassword> passwords_;
};

} // namespace NArchiveLib
