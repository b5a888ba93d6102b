// The exports of our `7z.so`. Without a usable stock library, each answers why.
#include "archivelib/catalogue.h"
#include "platform/path.h"

using namespace NArchiveLib;
using NSevenZip::ICompressCodecsInfo;
using NSevenZip::IsArcFunction;
using Value = NSevenZip::PROPVARIANT;

namespace {

/// Every handler of the process shares one catalogue, which lives until the last of them unloads us.
template <class Body>
HRESULT WithCatalogue(Body&& body) noexcept
{
    return Guarded([&] {
        static Catalogue catalogue;
        static const HRESULT status = catalogue.Load(NPlatform::FromNativePath(STOCK_ARCHIVE_LIBRARY));
        RETURN_IF_FAILED(status);
        return body(std::as_const(catalogue));
    });
}

} // namespace

#pragma GCC visibility push(default)
extern "C" {

HRESULT GetModuleProp(PROPID id, Value* value)
{
    *value = {};
    return id == NSevenZip::kModuleInterfaceType ? Answer(value, uint32_t{0}) : S_OK;
}

HRESULT GetNumberOfFormats(uint32_t* count)
{
    return WithCatalogue([&](const Catalogue& catalogue) {
        *count = catalogue.FormatCount();
        return S_OK;
    });
}

HRESULT GetHandlerProperty2(uint32_t index, PROPID id, Value* value)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.GetFormatProperty(index, id, value); });
}

HRESULT GetIsArc(uint32_t index, IsArcFunction** function)
{
    return WithCatalogue([&](const Catalogue& catalogue) { return catalogue.GetIsArc(index, function); });
}

HRESULT CreateObject(const GUID* classId, const GUID* face, void** out)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.CreateObject(*classId, *face, out); });
}

HRESULT GetNumberOfMethods(uint32_t* count)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.Methods().GetNumMethods(count); });
}

HRESULT GetMethodProperty(uint32_t index, PROPID id, Value* value)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.Methods().GetProperty(index, id, value); });
}

HRESULT CreateDecoder(uint32_t index, const GUID* face, void** out)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.Methods().CreateDecoder(index, face, out); });
}

HRESULT CreateEncoder(uint32_t index, const GUID* face, void** out)
{
    return WithCatalogue(
        [&](const Catalogue& catalogue) { return catalogue.Methods().CreateEncoder(index, face, out); });
}

HRESULT GetHashers(IUnknown** out)
{
    return WithCatalogue([&](const Catalogue& catalogue) {
        const auto getHashers = catalogue.Stock().getHashers;
        return getHashers ? getHashers(out) : E_NOTIMPL;
    });
}

HRESULT SetCaseSensitive(int32_t sensitive)
{
    return WithCatalogue([&](const Catalogue& catalogue) {
        const auto setCaseSensitive = catalogue.Stock().setCaseSensitive;
        return setCaseSensitive ? setCaseSensitive(sensitive) : S_OK;
    });
}

/// Never passed on: the stock library has one set of codecs for the whole process, and one handler's registry
/// would replace it under the others. The catalogue has found by itself all that a registry could offer.
HRESULT SetCodecs(ICompressCodecsInfo*)
{
    return S_OK;
}
}
#pragma GCC visibility pop
