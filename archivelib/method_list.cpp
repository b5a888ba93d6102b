/*
 * Answers a low index from our own table and hands any higher one to the library that owns it. The
 * public methods compare the index with the number of our decoders first, and `PassOn` relies on
 * that, because it subtracts that number unchecked.
 */
#include "archivelib/method_list.h"

namespace NArchiveLib {

/// Calls an export of the library that has the method, with the method's index there.
template <class Export, class... Args>
HRESULT MethodList::PassOn(Export StockLibrary::*function, uint32_t index, Args... args) const
{
    // With 2 decoders of our own and libraries of 3 and 4 methods, index 6 becomes 4, then 1 once
    // the first library is passed, and so means method 1 of the second.
    index -= static_cast<uint32_t>(ownDecoders_.size());
    for (const StockLibrary& library : libraries_) {
        if (index < library.methodCount)
            return (library.*function)(index, args...);
        index -= library.methodCount;
    }
    return E_INVALIDARG;
}

HRESULT MethodList::GetNumMethods(uint32_t* count) noexcept
{
    *count = static_cast<uint32_t>(ownDecoders_.size());
    for (const StockLibrary& library : libraries_)
        *count += library.methodCount;
    return S_OK;
}

HRESULT MethodList::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept
{
    if (index >= ownDecoders_.size())
        return PassOn(&StockLibrary::getMethodProperty, index, id, value);
    *value = {};
    switch (id) {
    case kMethodId: return Answer(value, ownDecoders_[index].methodId);
    case kMethodName: return Answer(value, ownDecoders_[index].name);
    case kMethodHasDecoder: return Answer(value, true);
    case kMethodHasEncoder: return Answer(value, false);
    // A property that we do not know is no error: the value stays empty.
    default: return S_OK;
    }
}

HRESULT MethodList::CreateDecoder(uint32_t index, const GUID* face, void** out) noexcept
{
    if (index >= ownDecoders_.size())
        return PassOn(&StockLibrary::createDecoder, index, face, out);
    *out = nullptr;
    return Guarded([&] { return ownDecoders_[index].create()->QueryInterface(*face, out); });
}

HRESULT MethodList::CreateEncoder(uint32_t index, const GUID* face, void** out) noexcept
{
    if (index >= ownDecoders_.size())
        return PassOn(&StockLibrary::createEncoder, index, face, out);
    *out = nullptr;
    return E_NOTIMPL;
}

} // namespace NArchiveLib
