// Inside the archive library, strings and property values are 7-Zip's wide ones.
#pragma once

#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NArchiveLib {

using namespace NSevenZip;

// These hide the engine's UTF-16 types of the same names.
using NSevenZip::BSTR;
using NSevenZip::Bstr;
using NSevenZip::PropVariant;
using NSevenZip::PROPVARIANT;

/// The `count` of `IInArchive::Extract` that stands for every item.
inline constexpr uint32_t kAllItems = ~uint32_t{0};

/// One entry of the list of properties that a format's items, or its archives, have.
struct PropertyInfo {
    PROPID id;
    VARTYPE type;
};

/// The body of `GetPropertyInfo` and of `GetArchivePropertyInfo`.
inline HRESULT DescribeProperty(std::span<const PropertyInfo> list, size_t index, BSTR* name, PROPID* id,
                                VARTYPE* type)
{
    if (index >= list.size())
        return E_INVALIDARG;
    *name = nullptr;
    *id = list[index].id;
    *type = list[index].type;
    return S_OK;
}

/// A property of an item; empty when the handler does not tell.
inline PropVariant ItemProperty(IInArchive& archive, uint32_t index, PROPID id)
{
    PropVariant value;
    return Succeeded(archive.GetProperty(index, id, value.Put())) ? std::move(value) : PropVariant();
}

inline PropVariant ArchiveProperty(IInArchive& archive, PROPID id)
{
    PropVariant value;
    return Succeeded(archive.GetArchiveProperty(id, value.Put())) ? std::move(value) : PropVariant();
}

} // namespace NArchiveLib
