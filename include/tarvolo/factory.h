// The front door: the factory that `GetFactory` hands out, and the descriptor that a format or plug-in
// supplies.
#pragma once

#include "tarvolo/archive.h"

namespace NDVModule {

struct IDVModuleErrorLookup : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("1052A8AB-3636-400D-84FD-F0D34E83C42A");

    /// Writes nothing for S_OK, and fails for a status that has no text.
    virtual HRESULT GetErrorMessage(HRESULT code, BSTR* text, uint32_t* isWarning) noexcept = 0;
};

/// Every request goes to the descriptors in turn: plug-ins first, then the built-in formats.
struct IFormatFactory : IUnknown {
    /// The `FormatCaps` of all the descriptors that recognise the path; `deep` lets them look into the file.
    virtual HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept = 0;
    /// One `PluginFormatInfo` per plug-in of the plug-in folder; a null buffer asks for their size in bytes.
    virtual HRESULT EnumPluginFormats(void* buffer, uint32_t* size) noexcept = 0;
    virtual HRESULT CreateErrorLookup(IDVModuleErrorLookup** out) noexcept = 0;
    /// The `IDVArchiveCompressFile` of a new "7z", "zip", "qpa", "ISO" or "DVT" file.
    virtual HRESULT CreateArchive(const WCHAR* typeName, void** out) noexcept = 0;
    /// An object that answers `IDVModuleDiskImage`, `IDVModuleCDImage` or `IDVModuleDynamicExtract`. The
    /// empty path makes a RAM disk.
    virtual HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept = 0;
    /// Opens for browsing; `callback` is null or an `IDVArchiveOpenCallback`.
    virtual HRESULT OpenArchive(const WCHAR* path, IDVArchiveBase** out, IUnknown* callback) noexcept = 0;
};

/// One format. ERR_NOT_THIS_FORMAT declines a path; any other result of an open is final.
struct IOneFormat : IUnknown {
    virtual HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept = 0;
    virtual HRESULT GetPluginInfo(PluginFormatInfo* record) noexcept = 0;
    /// Anything but S_OK lets the next descriptor try.
    virtual HRESULT CreateArchive(const WCHAR* typeName, IDVArchiveCompressFile** out) noexcept = 0;
    virtual HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept = 0;
    virtual HRESULT OpenArchive(const WCHAR* path, IDVArchiveBase** out, IUnknown* callback) noexcept = 0;
};

TARVOLO_LOCAL inline constexpr uint32_t kPluginVersion = 1;

} // namespace NDVModule

#define TARVOLO_EXPORT extern "C" __attribute__((visibility("default")))

/// The engine's one export. Every call hands out a reference to the same factory.
TARVOLO_EXPORT HRESULT GetFactory(NDVModule::IFormatFactory** out) noexcept;

/// A plug-in's one export: it answers S_OK and a descriptor with one reference for the engine.
TARVOLO_EXPORT HRESULT GetPluginFormat(uint32_t version, NDVModule::IOneFormat** out) noexcept;
