#pragma once

#include "tarvolo/archive_library.h"

#include <vector>

namespace NFramework {

/// Named settings for a format, in the order in which they were added.
class PropertyList {
public:
    void Add(StringView name, const PROPVARIANT& value);
    HRESULT SendTo(NSevenZip::ISetProperties& target) const;

private:
    std::vector<std::wstring> names_;
    std::vector<NSevenZip::PropVariant> values_;
};

} // namespace NFramework
