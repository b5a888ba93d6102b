// The base of a format's descriptor, built-in or plug-in.
#pragma once

#include "tarvolo/factory.h"
#include "tarvolo/object.h"

namespace NDVModule {

/// Declines everything, so that a format overrides only what it can do.
class FormatDescriptor : public ComObject<IOneFormat> {
public:
    HRESULT GetCaps(const WCHAR*, uint32_t, uint32_t*) noexcept override { return NotThisFormatStub(); }
    HRESULT GetPluginInfo(PluginFormatInfo*) noexcept override { return NotImplementedStub(); }
    HRESULT CreateArchive(const WCHAR*, IDVArchiveCompressFile**) noexcept override
    {
        return NotImplementedStub();
    }
    HRESULT OpenForMount(const WCHAR*, IUnknown**, IUnknown*) noexcept override
    {
        return NotThisFormatStub();
    }
    HRESULT OpenArchive(const WCHAR*, IDVArchiveBase**, IUnknown*) noexcept override
    {
        return NotThisFormatStub();
    }

private:
    static HRESULT NotImplementedStub() { return E_NOTIMPL; }
    static HRESULT NotThisFormatStub() { return ERR_NOT_THIS_FORMAT; }
};

/// Makes a descriptor with one reference. Out of memory, it stores null and still answers S_OK.
template <class Descriptor>
HRESULT CreateDescriptor(IOneFormat** out) noexcept
{
    if (!out)
        return E_INVALIDARG;
    *out = ComPtr<IOneFormat>(new (std::nothrow) Descriptor).Detach();
    return S_OK;
}

/// Makes a handler, runs `open` on it and, if that succeeds, hands out its `Face`.
template <class Handler, class Face, class Open>
HRESULT HandOutNew(Face** out, Open&& open) noexcept
{
    if (!out)
        return E_INVALIDARG;
    return Guarded([&] {
        const auto handler = MakeObject<Handler>();
        RETURN_IF_FAILED(open(*handler));
        return handler->QueryInterface(Face::iid, reinterpret_cast<void**>(out));
    });
}

} // namespace NDVModule
