#pragma once

#include "archivelib/binary_interface.h"

namespace NArchiveLib {

/// The exports of a library of 7-Zip's: the distribution's `7z.so`, or a codec that is installed for it.
/// Those that it lacks are null.
struct StockLibrary {
    /// A library that is older than our interfaces is `SystemError::NotSupported`. A good one stays loaded
    /// until the process ends: its objects go straight to our callers, who may release them at any time.
    HRESULT Load(StringView path);

    /// The class of the format of that name; E_NOTIMPL when there is none.
    HRESULT FindFormat(std::wstring_view name, GUID& classId) const;
    HRESULT CreateHandler(std::wstring_view formatName, ComPtr<IInArchive>& handler) const;

    NExports::CreateObject* createObject = nullptr;
    NExports::GetNumberOfFormats* getNumberOfFormats = nullptr;
    NExports::GetHandlerProperty2* getHandlerProperty = nullptr;
    NExports::GetIsArc* getIsArc = nullptr;
    NExports::GetNumberOfMethods* getNumberOfMethods = nullptr;
    NExports::GetMethodProperty* getMethodProperty = nullptr;
    NExports::CreateDecoder* createDecoder = nullptr;
    NExports::CreateEncoder* createEncoder = nullptr;
    NExports::GetHashers* getHashers = nullptr;
    NExports::SetCaseSensitive* setCaseSensitive = nullptr;
    NExports::SetCodecs* setCodecs = nullptr;

    uint32_t formatCount = 0;
    uint32_t methodCount = 0;
};

} // namespace NArchiveLib
