// The archives' entry in the factory's list. It makes a new handler for every open and every create.
#pragma once

#include "tarvolo/descriptor.h"

namespace NDV7Z {

class COneFormat final : public NDVModule::FormatDescriptor {
public:
    /// Goes by the name alone, or with `deep` by the signature first.
    HRESULT GetCaps(const WCHAR* path, uint32_t deep, uint32_t* caps) noexcept override;
    HRESULT CreateArchive(const WCHAR* typeName, NDVModule::IDVArchiveCompressFile** out) noexcept override;
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override;
    HRESULT OpenArchive(const WCHAR* path, NDVModule::IDVArchiveBase** out,
                        IUnknown* callback) noexcept override;
};

} // namespace NDV7Z
