#pragma once

#include "archivelib/open_callback_relay.h"

#include <string>
#include <vector>

namespace NArchiveLib {

/// Stands between a stock handler and the open callback, to learn which volumes the handler reads from.
class VolumeRecorder final : public OpenCallbackRelay {
public:
    VolumeRecorder(IInStream& first, IArchiveOpenCallback& callback)
        : OpenCallbackRelay(callback), volumes{&first}
    {
    }

    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override
    {
        passwordAsked = true;
        return OpenCallbackRelay::CryptoGetTextPassword(password);
    }

    /// In the order in which they were opened.
    std::vector<ComPtr<IInStream>> volumes;
    /// Those of the volumes, as the handler asked for them; the first, which it was given, has none.
    std::vector<std::wstring> names = {{}};
    bool passwordAsked = false;

private:
    HRESULT Opened(const wchar_t* name, ComPtr<IInStream>& volume) override
    {
        volumes.push_back(volume);
        names.emplace_back(name);
        return S_OK;
    }
};

} // namespace NArchiveLib
