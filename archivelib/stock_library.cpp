/*
 * Binds the exports of a 7-Zip library at run time and creates its archive handlers by format
 * name. `Load` has to succeed first, as it fills the function pointers and the counts that the
 * lookups use. `CreateHandler` then goes through `FindFormat`, which searches the library's
 * formats for the class to create.
 */
#include "archivelib/stock_library.h"

#include "frame/bytes.h"
#include "platform/library.h"
#include "platform/text.h"

namespace NArchiveLib {

HRESULT StockLibrary::Load(StringView path)
{
    // As it loads, the library settles how it reads the names and passwords of ZIP archives: as UTF-8 for
    // good, or else by whatever locale the host has.
    const NPlatform::Utf8LocaleScope utf8;
    NPlatform::Library library;
    RETURN_IF_FAILED(library.Load(path));
    if (!HasOurInterfaceShape(library.Find<NExports::GetModuleProp>("GetModuleProp")))
        return StatusOf(SystemError::NotSupported);

    const auto find = [&]<class Function>(Function*& function, const char* name) {
        function = library.Find<Function>(name);
    };
    find(createObject, "CreateObject");
    find(getNumberOfFormats, "GetNumberOfFormats");
    find(getHandlerProperty, "GetHandlerProperty2");
    find(getIsArc, "GetIsArc");
    find(getNumberOfMethods, "GetNumberOfMethods");
    find(getMethodProperty, "GetMethodProperty");
    find(createDecoder, "CreateDecoder");
    find(createEncoder, "CreateEncoder");
    find(getHashers, "GetHashers");
    find(setCaseSensitive, "SetCaseSensitive");
    find(setCodecs, "SetCodecs");
    // The function pointers outlive the local `library`, so the module has to stay loaded for
    // them.
    library.LeaveLoaded();

    // When one of these is missing, `formatCount` stays 0, so `FindFormat` ends in E_NOTIMPL and
    // `CreateHandler` never calls a null `createObject`.
    if (createObject && getNumberOfFormats && getHandlerProperty && getIsArc)
        RETURN_IF_FAILED(getNumberOfFormats(&formatCount));
    if (getNumberOfMethods && getMethodProperty && createDecoder && createEncoder)
        RETURN_IF_FAILED(getNumberOfMethods(&methodCount));
    return S_OK;
}

HRESULT StockLibrary::FindFormat(std::wstring_view name, GUID& classId) const
{
    for (uint32_t index = 0; index < formatCount; ++index) {
        PropVariant value;
        RETURN_IF_FAILED(getHandlerProperty(index, kFormatName, value.Put()));
        if (value.Text() != name)
            continue;
        RETURN_IF_FAILED(getHandlerProperty(index, kFormatClassId, value.Put()));
        // The class id comes as the raw bytes of a string, not as readable text. A value that
        // yields no GUID lets the search go on.
        if (const auto found = RecordAt<GUID>(BytesOf(value.Text().value_or(L"")))) {
            classId = *found;
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

HRESULT StockLibrary::CreateHandler(std::wstring_view formatName, ComPtr<IInArchive>& handler) const
{
    GUID classId{};
    RETURN_IF_FAILED(FindFormat(formatName, classId));
    return createObject(&classId, &IInArchive::iid, handler.PutVoid());
}

} // namespace NArchiveLib
