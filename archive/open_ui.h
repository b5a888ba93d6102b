// What stands between the library's requests during an open and the host's callbacks. Each object lives on
// the stack of one open.
#pragma once

#include "tarvolo/callbacks.h"

namespace NDV7Z {

/// What every open asks of the host.
struct IBasicOpenCallbackUI {
    virtual HRESULT Open_CheckBreak() { return S_OK; }
    virtual HRESULT Open_SetTotal(const uint64_t* /*files*/, const uint64_t* /*bytes*/) { return S_OK; }
    virtual HRESULT Open_SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
    /// Without a host it answers S_OK and no password.
    virtual HRESULT Open_CryptoGetTextPassword(BSTR* password) = 0;
    /// No password is remembered: the host is asked each time.
    virtual HRESULT Open_GetPasswordIfAny(BSTR*) { return S_OK; }
    virtual bool Open_WasPasswordAsked() { return true; }
    virtual void Open_ClearPasswordWasAskedFlag() {}
    /// The host's callback, if there is one.
    virtual IUnknown* Host() const = 0;

protected:
    ~IBasicOpenCallbackUI() = default;
};

/// Adds what the formats of our own library ask through `IExpandOpenCallback`.
struct IOpenCallbackUI : IBasicOpenCallbackUI {
    virtual HRESULT GetArchiveSizeLow(uint32_t* size) = 0;
    /// The result itself is the answer: 1 or 0.
    virtual HRESULT IsSelfExtractor() = 0;
    virtual HRESULT SetOpenValue(uint32_t value) = 0;
    virtual HRESULT Unused10() { return E_FAIL; }
    virtual HRESULT IsMountOpen(uint32_t* out) = 0;
    virtual HRESULT SetOpenError(HRESULT status) = 0;

protected:
    ~IOpenCallbackUI() = default;
};

/// For the search through all formats.
struct C7ZOriOpenCallback final : IBasicOpenCallbackUI {
    explicit C7ZOriOpenCallback(NDVModule::IDVArchiveOpenCallback* host) : openCallback(host) {}

    HRESULT Open_SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT Open_Finished() { return S_OK; }
    HRESULT Open_CryptoGetTextPassword(BSTR* password) override;
    IUnknown* Host() const override { return openCallback.Get(); }

    ComPtr<NDVModule::IDVArchiveOpenCallback> openCallback;
};

/// For an open with one given format. The opener fills in the fields, and reads `openError` afterwards.
struct C7ZOpenCallback final : IOpenCallbackUI {
    HRESULT Open_SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT Open_CryptoGetTextPassword(BSTR* password) override;
    HRESULT GetArchiveSizeLow(uint32_t* size) override;
    HRESULT IsSelfExtractor() override { return selfExtractor ? S_FALSE : S_OK; }
    HRESULT SetOpenValue(uint32_t value) override;
    HRESULT IsMountOpen(uint32_t* out) override;
    HRESULT SetOpenError(HRESULT status) override;
    IUnknown* Host() const override;

    ComPtr<NDVModule::IDVArchiveMountCallback> mountCallback;
    ComPtr<NDVModule::IDVArchiveOpenCallback> openCallback; ///< Used when there is no mount callback.
    IUnknown* handler = nullptr;                            ///< Goes to the host with a password request.
    uint32_t* openValueTarget = nullptr;
    bool selfExtractor = false;
    uint32_t archiveSizeLow = 0;
    bool mountOpen = false;
    HRESULT openError = S_OK;
};

/// Tells a host that listens which volume the archive lacks: it would otherwise blame the file that it named.
void ReportMissingVolume(IUnknown* host, StringView path);

} // namespace NDV7Z
