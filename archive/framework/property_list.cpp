#include "archive/framework/property_list.h"

#include "archive/framework/conversion.h"

namespace NFramework {

void PropertyList::Add(StringView name, const PROPVARIANT& value)
{
    names_.push_back(ToLibraryText(name));
    values_.push_back(ToLibraryValue(value));
}

HRESULT PropertyList::SendTo(NSevenZip::ISetProperties& target) const
{
    std::vector<const wchar_t*> names;
    for (const std::wstring& name : names_)
        names.push_back(name.c_str());
    const std::vector<NSevenZip::PROPVARIANT> values(values_.begin(), values_.end());
    return target.SetProperties(names.data(), values.data(), static_cast<uint32_t>(names.size()));
}

} // namespace NFramework
