#pragma once

#include "archive/framework/conversion.h"
#include "tarvolo/object.h"

namespace NDV7Z {

/// The host of a mounted archive.
struct MountHostLink {
    ComPtr<NDVModule::IDVArchiveMountCallback> callback; ///< May be none.
    IUnknown* handler = nullptr;                         ///< Goes to the host with a password request.
};

/// The base of the callbacks with which a mounted archive has the library extract one item.
class MountExtractCallback
    : public LibraryObject<NSevenZip::IArchiveExtractCallback, NSevenZip::IExpandExtractCallback,
                           NSevenZip::ICryptoGetTextPassword> {
public:
    explicit MountExtractCallback(MountHostLink host) : host_(std::move(host)) {}

    HRESULT SetTotal(uint64_t) noexcept final { return S_OK; }
    HRESULT PrepareOperation(int32_t) noexcept final { return S_OK; }

    HRESULT CryptoGetTextPassword(NSevenZip::BSTR* password) noexcept final
    {
        return NFramework::RelayPassword(
            password, [&](BSTR* text) { return Host() ? Host()->GetPassword(host_.handler, text) : S_OK; });
    }

protected:
    NDVModule::IDVArchiveMountCallback* Host() const { return host_.callback.Get(); }

private:
    const MountHostLink host_;
};

} // namespace NDV7Z
