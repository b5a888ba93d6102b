/*
 * Passes what the archive library asks during an open on to the host. A mount callback takes
 * precedence; without one, progress and passwords go through a temporary `C7ZOriOpenCallback`, so
 * the rules for a plain open callback stand in one place. With neither, these requests succeed and
 * nobody is asked.
 */
#include "archive/open_ui.h"

#include "tarvolo/object.h"

namespace NDV7Z {
namespace {

uint32_t FileCount(const uint64_t* files)
{
    return files ? static_cast<uint32_t>(*files) : 0;
}

} // namespace

HRESULT C7ZOriOpenCallback::Open_SetCompleted(const uint64_t* files, const uint64_t* bytes)
{
    return openCallback ? openCallback->ReportOpenProgress(FileCount(files), bytes) : S_OK;
}

HRESULT C7ZOriOpenCallback::Open_CryptoGetTextPassword(BSTR* password)
{
    return openCallback ? openCallback->CryptoGetTextPassword(password) : S_OK;
}

HRESULT C7ZOpenCallback::Open_SetCompleted(const uint64_t* files, const uint64_t* bytes)
{
    // A mount callback is told the number of files only; `bytes` goes to the plain open callback.
    if (mountCallback)
        return mountCallback->ReportOpenProgress(FileCount(files));
    return C7ZOriOpenCallback(openCallback.Get()).Open_SetCompleted(files, bytes);
}

HRESULT C7ZOpenCallback::Open_CryptoGetTextPassword(BSTR* password)
{
    if (mountCallback)
        return mountCallback->GetPassword(handler, password);
    return C7ZOriOpenCallback(openCallback.Get()).Open_CryptoGetTextPassword(password);
}

HRESULT C7ZOpenCallback::GetArchiveSizeLow(uint32_t* size)
{
    SetOptional(size, archiveSizeLow);
    return S_OK;
}

HRESULT C7ZOpenCallback::SetOpenValue(uint32_t value)
{
    SetOptional(openValueTarget, value);
    return S_OK;
}

HRESULT C7ZOpenCallback::IsMountOpen(uint32_t* out)
{
    SetOptional(out, mountOpen);
    return S_OK;
}

IUnknown* C7ZOpenCallback::Host() const
{
    // The cast gives both branches one type, which the conditional needs.
    return mountCallback ? static_cast<IUnknown*>(mountCallback.Get()) : openCallback.Get();
}

void ReportMissingVolume(IUnknown* host, StringView path)
{
    // A view need not end in a terminator, so the host gets a copy that does; it lives until the
    // call returns.
    if (const auto listener = TryQuery<NDVModule::IDVArchiveVolumeCallback>(host))
        std::ignore = listener->VolumeNotFound(String(path).c_str());
}

HRESULT C7ZOpenCallback::SetOpenError(HRESULT status)
{
    openError = status;
    return S_OK;
}

} // namespace NDV7Z
