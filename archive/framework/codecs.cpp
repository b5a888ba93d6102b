/*
 * Loads the main library and those in two subfolders, and merges the formats and methods that they
 * export into two flat lists. Load passes each file to LoadLibrary, which checks its exports and
 * collects from it, and offers the merged methods to the libraries only once all are loaded. They
 * call back into this class for them, so one library can use another's methods. An index into
 * either list is a position in load order, not the number that the library itself uses. Disconnect
 * withdraws the offer.
 */
#include "archive/framework/codecs.h"

#include "archive/framework/conversion.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text.h"

namespace NFramework {
namespace {

namespace NExports = NSevenZip::NExports;

/// Gives one property of a format; it is empty when the library has none.
using FormatProperties = std::function<NSevenZip::PropVariant(PROPID)>;

/// Of a BSTR that holds bytes, not text.
ByteView BytesIn(const NSevenZip::PropVariant& value)
{
    // The length is taken in bytes, since the content may be of odd length and have zeros inside.
    // The view borrows from the value, which must outlive it.
    return value.vt == VT_BSTR ? BytesAt(value.bstrVal, SysStringByteLen(value.bstrVal)) : ByteView();
}

std::vector<String> WordsIn(const NSevenZip::PropVariant& value)
{
    std::vector<String> words;
    for (const auto word : std::views::split(value.Text().value_or(L""), L' ')) {
        if (!word.empty())
            words.push_back(FromLibraryText({word.begin(), word.end()}));
    }
    return words;
}

// The two lists match by position: with the extensions "gz tgz" and the additions "* .tar", gz
// adds nothing and tgz adds ".tar". If the second list is shorter, the remaining extensions add
// nothing.
std::vector<ArchiveFormat::Extension> ReadExtensions(const FormatProperties& property)
{
    constexpr StringView kNothingAdded = u"*";

    const std::vector<String> added = WordsIn(property(NSevenZip::kFormatAddedExtensions));
    std::vector<ArchiveFormat::Extension> extensions;
    for (String& own : WordsIn(property(NSevenZip::kFormatExtensions))) {
        const size_t index = extensions.size();
        const bool adds = index < added.size() && added[index] != kNothingAdded;
        extensions.push_back({std::move(own), adds ? added[index] : String()});
    }
    return extensions;
}

std::vector<Bytes> ReadSignatures(const FormatProperties& property)
{
    std::vector<Bytes> signatures;
    const auto add = [&](ByteView signature) {
        if (!signature.empty())
            signatures.emplace_back(signature.begin(), signature.end());
    };
    add(BytesIn(property(NSevenZip::kFormatSignature)));
    // Kept in a variable because the reader only views its bytes. A length byte stands before each
    // signature: 02 41 42 01 43 gives 41 42, then 43.
    const NSevenZip::PropVariant several = property(NSevenZip::kFormatSignatures);
    for (ByteReader reader(BytesIn(several)); const auto length = reader.Take<uint8_t>();)
        add(reader.Take(*length).value_or(ByteView()));
    return signatures;
}

std::optional<ArchiveFormat> ReadFormat(const FormatProperties& property)
{
    // The class id is the one property that a format must have; the others fall back to empty, 0
    // or false.
    const auto classId = RecordAt<GUID>(BytesIn(property(NSevenZip::kFormatClassId)));
    if (!classId)
        return std::nullopt;
    return ArchiveFormat{.name = FromLibraryText(property(NSevenZip::kFormatName).Text().value_or(L"")),
                         .extensions = ReadExtensions(property),
                         .signatures = ReadSignatures(property),
                         .signatureOffset = property(NSevenZip::kFormatSignatureOffset).UInt32().value_or(0),
                         .flags = property(NSevenZip::kFormatFlags).UInt32().value_or(0),
                         .canUpdate = property(NSevenZip::kFormatCanUpdate).Bool().value_or(false),
                         .classId = *classId};
}

// The first match wins, so where several libraries offer a format of the same name, the one loaded
// earliest is found, with the main library ahead of the subfolders.
template <class Predicate>
std::optional<uint32_t> FindIndex(const std::vector<ArchiveFormat>& formats, Predicate&& matches)
{
    const auto found = std::ranges::find_if(formats, matches);
    return found == formats.end() ? std::nullopt : std::optional<uint32_t>(found - formats.begin());
}

} // namespace

const ArchiveFormat::Extension* ArchiveFormat::FindExtension(StringView fileName) const
{
    const StringView dotted = NPlatform::Extension(fileName);
    const auto found = std::ranges::find_if(extensions, [&](const Extension& extension) {
        // The check for an empty extension must come first, as substr(1) throws on an empty view.
        // For "x.TGZ" the dot is cut off, and TGZ matches tgz.
        return !dotted.empty() && NPlatform::EqualsNoCase(dotted.substr(1), extension.own);
    });
    return found == extensions.end() ? nullptr : &*found;
}

bool ArchiveFormat::IsNamed(StringView other) const
{
    return NPlatform::EqualsNoCase(name, other);
}

void CCodecs::Load(StringView folder)
{
    // Without a known folder the paths are relative, and would load whatever lies in the current one.
    if (folder.empty())
        return;
    const String mainLibrary = NPlatform::JoinPath(folder, u"7z").append(NPlatform::kLibrarySuffix);
    if (const HRESULT status = LoadLibrary(mainLibrary); Failed(status))
        loadFailure_ = status;
    LoadFolder(NPlatform::JoinPath(folder, u"Codecs"));
    LoadFolder(NPlatform::JoinPath(folder, u"Formats"));
    OfferMethods(this);
}

// Null replaces the pointer to this object that Load handed out, so this has to run while the
// libraries are still loaded.
void CCodecs::Disconnect()
{
    OfferMethods(nullptr);
}

void CCodecs::LoadFolder(StringView folder)
{
    std::vector<NPlatform::FolderEntry> files;
    if (Failed(NPlatform::ListFolder(folder, files)))
        return;
    // Load order decides the indices and which of two equal names is found, so it must not depend
    // on how the file system happens to list the files.
    std::ranges::sort(files, {}, &NPlatform::FolderEntry::name);
    for (const NPlatform::FolderEntry& file : files) {
        // A file that is no library of ours only adds nothing.
        if (file.info.kind == NPlatform::FileKind::Regular)
            std::ignore = LoadLibrary(NPlatform::JoinPath(folder, file.name));
    }
}

HRESULT CCodecs::LoadLibrary(StringView path)
{
    NPlatform::Library library;
    RETURN_IF_FAILED(library.Load(path));
    if (!library.Find<NExports::CreateObject>("CreateObject") ||
        !NSevenZip::HasOurInterfaceShape(library.Find<NExports::GetModuleProp>("GetModuleProp")))
        return StatusOf(SystemError::ModuleNotFound);
    // The library is stored first, since the function pointers collected from it into formats_ and
    // methods_ are good only while it stays loaded.
    libraries_.push_back(std::move(library));
    CollectFormats(libraries_.back());
    CollectMethods(libraries_.back());
    return S_OK;
}

void CCodecs::CollectFormats(const NPlatform::Library& library)
{
    const auto getCount = library.Find<NExports::GetNumberOfFormats>("GetNumberOfFormats");
    const auto getOfSeveral = library.Find<NExports::GetHandlerProperty2>("GetHandlerProperty2");
    const auto getOfOnly = library.Find<NExports::GetHandlerProperty>("GetHandlerProperty");
    const auto getIsArc = library.Find<NExports::GetIsArc>("GetIsArc");

    // GetHandlerProperty takes no index and so describes a single format, whatever the count
    // function would say.
    uint32_t count = getOfSeveral || getOfOnly ? 1 : 0;
    if (getOfSeveral && getCount && Failed(getCount(&count)))
        return;
    for (uint32_t index = 0; index < count; ++index) {
        auto format = ReadFormat([&](PROPID id) {
            NSevenZip::PropVariant value;
            const HRESULT status =
                getOfSeveral ? getOfSeveral(index, id, value.Put()) : getOfOnly(id, value.Put());
            return Succeeded(status) ? std::move(value) : NSevenZip::PropVariant();
        });
        // A skipped format takes no place in the list: if the first library has three and the
        // second is skipped, its number 2 becomes index 1 here.
        if (!format)
            continue;
        format->createObject = library.Find<NExports::CreateObject>("CreateObject");
        if (getIsArc && Failed(getIsArc(index, &format->isArc)))
            format->isArc = nullptr;
        formats_.push_back(std::move(*format));
    }
}

void CCodecs::CollectMethods(const NPlatform::Library& library)
{
    const auto getCount = library.Find<NExports::GetNumberOfMethods>("GetNumberOfMethods");
    const auto getProperty = library.Find<NExports::GetMethodProperty>("GetMethodProperty");
    const auto createDecoder = library.Find<NExports::CreateDecoder>("CreateDecoder");
    const auto createEncoder = library.Find<NExports::CreateEncoder>("CreateEncoder");

    uint32_t count = 0;
    // Methods are taken only from a library that has all four functions, so the calls that forward
    // to them need no null checks.
    if (!getCount || !getProperty || !createDecoder || !createEncoder || Failed(getCount(&count)))
        return;
    // The library's own number is kept beside its functions: after a library with 3 methods, the
    // first of the next has index 3 here but indexInLibrary 0.
    for (uint32_t index = 0; index < count; ++index)
        methods_.push_back({index, getProperty, createDecoder, createEncoder});
}

void CCodecs::OfferMethods(NSevenZip::ICompressCodecsInfo* methods)
{
    for (const NPlatform::Library& library : libraries_) {
        // A library that refuses still has its own methods.
        if (const auto setCodecs = library.Find<NExports::SetCodecs>("SetCodecs"))
            std::ignore = setCodecs(methods);
    }
}

std::optional<uint32_t> CCodecs::FindFormat(StringView name) const
{
    return FindIndex(formats_, [&](const ArchiveFormat& format) { return format.IsNamed(name); });
}

// Goes past a read-only format of that name to a later one that can update, so the index may
// differ from the one that FindFormat gives.
std::optional<uint32_t> CCodecs::FindWritableFormat(StringView name) const
{
    return FindIndex(formats_,
                     [&](const ArchiveFormat& format) { return format.canUpdate && format.IsNamed(name); });
}

HRESULT CCodecs::GetNumMethods(uint32_t* count) noexcept
{
    *count = static_cast<uint32_t>(methods_.size());
    return S_OK;
}

HRESULT CCodecs::GetProperty(uint32_t index, PROPID id, NSevenZip::PROPVARIANT* value) noexcept
{
    if (index >= methods_.size())
        return E_INVALIDARG;
    return methods_[index].getProperty(methods_[index].indexInLibrary, id, value);
}

// The decoder is made by the library that owns the method, under that library's own number, even
// when another library asks for it.
HRESULT CCodecs::CreateDecoder(uint32_t index, const GUID* face, void** out) noexcept
{
    if (index >= methods_.size())
        return E_INVALIDARG;
    return methods_[index].createDecoder(methods_[index].indexInLibrary, face, out);
}

HRESULT CCodecs::CreateEncoder(uint32_t index, const GUID* face, void** out) noexcept
{
    if (index >= methods_.size())
        return E_INVALIDARG;
    return methods_[index].createEncoder(methods_[index].indexInLibrary, face, out);
}

} // namespace NFramework
