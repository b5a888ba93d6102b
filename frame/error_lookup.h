// The texts of statuses: the engine's own, in English or from the host's localisation file, and the system's.
#pragma once

#include "tarvolo/factory.h"
#include "tarvolo/object.h"

#include <map>

namespace NERR {

class CErrorLookup final : public ComObject<NDVModule::IDVModuleErrorLookup> {
public:
    /// Reads "ErrorMsg.xml" of that folder, once. Without a usable one the texts stay English.
    explicit CErrorLookup(StringView hostFolder);

    HRESULT GetErrorMessage(HRESULT code, BSTR* text, uint32_t* isWarning) noexcept override;

private:
    const std::map<std::string, String, std::less<>> localisedByName_;
};

} // namespace NERR
