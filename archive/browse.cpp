/*
 * Shapes the library's answers about an opened archive for the host, and relays the host's
 * settings back. GetShownProperty takes the library's value first and then corrects three cases:
 * attributes, an empty path, and a size that is zero or missing. The comment comes from a
 * different source per format, yet each source follows one protocol: a null buffer asks for the
 * size, and a second call with exactly that size fetches the bytes.
 */
#include "archive/browse.h"

#include "archive/extract.h"
#include "archive/framework/property_list.h"
#include "platform/text.h"

using namespace NDVModule;
using namespace NFramework;

namespace NDV7Z {
namespace {

constexpr uint32_t kWindowsAttributes = 0xFFFF;

HRESULT NameAfterArchive(const CArc& arc, uint32_t index, PropVariant& path)
{
    PropVariant extension;
    RETURN_IF_FAILED(arc.GetItemProperty(index, kpidExtension, extension));
    String name = arc.defaultName;
    // A null BSTR counts as no extension, so no lone dot is added. Default name "notes" with
    // extension "txt" gives "notes.txt".
    if (extension.Text() && extension.bstrVal)
        name.append(u".").append(*extension.Text());
    path = StringView(name);
    return S_OK;
}

HRESULT CopyOrMeasure(ByteView comment, void* buffer, uint32_t& bytes)
{
    // The size must match exactly, not merely suffice: for a comment of 10 bytes, a buffer of 12
    // is refused and `bytes` stays 12.
    if (buffer && bytes != comment.size())
        return E_INVALIDARG;
    if (buffer)
        std::ranges::copy(comment, static_cast<uint8_t*>(buffer));
    bytes = static_cast<uint32_t>(comment.size());
    return S_OK;
}

HRESULT CopyZipComment(const CArc& arc, void* buffer, uint32_t& bytes)
{
    PropVariant comment;
    RETURN_IF_FAILED(arc.GetArchiveProperty(kpidComment, comment));
    const auto text = comment.Text();
    if (!text)
        return S_OK;
    // A BSTR has a null after its text, and the host gets it too: "ab" is handed out as three
    // UTF-16 units, 6 bytes.
    const StringView withTerminator(text->data(), text->size() + 1);
    return CopyOrMeasure(BytesOf(withTerminator), buffer, bytes);
}

HRESULT CopyQpaComment(const CArc& arc, void* buffer, uint32_t& bytes)
{
    PropVariant length;
    RETURN_IF_FAILED(arc.GetArchiveProperty(kpidCommentLength, length));
    const auto size = length.UInt32();
    if (!size)
        return S_OK;
    // The length alone answers a size query, so the comment itself is not fetched for it.
    if (!buffer) {
        bytes = *size;
        return S_OK;
    }
    if (bytes != *size)
        return E_INVALIDARG;

    PropVariant comment;
    RETURN_IF_FAILED(arc.GetArchiveProperty(kpidCommentBytes, comment));
    // With another type `pbVal` is no byte pointer. A length of zero makes the view empty, so
    // nothing is read through it and the host is told of zero bytes.
    if (comment.vt != (VT_UI1 | VT_BYREF))
        bytes = 0;
    return CopyOrMeasure({comment.pbVal, bytes}, buffer, bytes);
}

} // namespace

HRESULT DescribeArchive(const CArchiveLink& link, bool selfExtractor, ArchiveInfo& info)
{
    const CArc& arc = *link.Last();
    const ArchiveFormat& format = *arc.format;
    // At least one cleared element of `info.type` has to remain as the terminator, hence `>=`.
    if (format.name.size() >= info.type.size())
        return E_FAIL;
    std::ranges::copy(NPlatform::ToUpper(format.name), info.type.begin());

    // The archive inside "x.7z.001" does not know that it was cut into pieces.
    if (link.HasVolumes() || arc.ArchiveProperty(kpidIsVolume).Bool().value_or(false))
        info.flags |= ArchiveInfo::kVolume;
    else if (format.IsNamed(u"zip") || format.IsNamed(u"7z") || format.IsNamed(u"qpa"))
        info.flags |= ArchiveInfo::kUpdatable;
    if (arc.ArchiveProperty(kpidSolid).Bool().value_or(false))
        info.flags |= ArchiveInfo::kSolid;
    if (selfExtractor)
        info.flags |= ArchiveInfo::kSelfExtractor;
    return S_OK;
}

/// Archives made on Unix keep only the mode, some beside the attributes and some in their place: a file
/// that its owner may not write is read-only.
HRESULT ShownAttributes(const CArc& arc, uint32_t index, PropVariant& value)
{
    constexpr uint32_t kHasUnixMode = 0x8000;
    constexpr PROPID kUnixMode = 53;
    std::optional<uint32_t> mode;
    // The mode lies in the upper half: 0x81248020 gives 0x8124, which is 0100444, a regular file
    // without the owner's write bit. It gains the read-only flag, and the mask then leaves 0x8021.
    if (value.vt == VT_UI4 && (value.ulVal & kHasUnixMode) != 0)
        mode = value.ulVal >> 16;
    if (value.vt == VT_EMPTY) {
        PropVariant unixMode;
        RETURN_IF_FAILED(arc.GetItemProperty(index, kUnixMode, unixMode));
        if (!unixMode.UInt32())
            return S_OK;
        mode = *unixMode.UInt32();
        // The attributes are built from the mode alone: 0040755 becomes a directory, other types
        // start from zero.
        value = PropVariant(uint32_t{(*mode & 0170000) == 0040000 ? FILE_ATTRIBUTE_DIRECTORY : 0u});
    }
    if (value.vt != VT_UI4)
        return S_OK;
    // A mode without type bits is treated as a regular file. A directory such as 0040555 does not
    // become read-only.
    if (mode && ((*mode & 0170000) == 0100000 || (*mode & 0170000) == 0) && (*mode & 0200) == 0)
        value.ulVal |= FILE_ATTRIBUTE_READONLY;
    value.ulVal &= kWindowsAttributes;
    return S_OK;
}

HRESULT GetShownProperty(const CArc& arc, uint32_t index, PROPID id, PropVariant& value)
{
    RETURN_IF_FAILED(arc.GetItemProperty(index, id, value));
    if (id == kpidAttrib)
        return ShownAttributes(arc, index, value);
    if (id == kpidPath && value.Text().value_or(u"").empty())
        return NameAfterArchive(arc, index, value);
    // Extraction writes the link's target as the file's content, so the size shown has to be the
    // target's length in UTF-8 bytes. A hard link without data shows the size of the item that
    // holds it.
    if (id == kpidSize && value.Number().value_or(0) == 0) {
        if (const auto target = BareLinkTarget(arc, index))
            value = PropVariant(uint64_t{target->size()});
        else if (const auto original = arc.hardLinkOriginals.find(index);
                 original != arc.hardLinkOriginals.end())
            RETURN_IF_FAILED(arc.GetItemProperty(original->second, kpidSize, value));
    }
    return S_OK;
}

HRESULT CopyComment(const CArc& arc, ByteView ownComment, void* buffer, uint32_t& bytes)
{
    if (arc.format->IsNamed(u"Zip"))
        return CopyZipComment(arc, buffer, bytes);
    if (arc.format->IsNamed(u"Qpa"))
        return CopyQpaComment(arc, buffer, bytes);
    return CopyOrMeasure(ownComment, buffer, bytes);
}

HRESULT SetArchiveProperties(const CArc& arc, std::span<const WCHAR* const> names,
                             std::span<const PROPVARIANT> values)
{
    const auto target = TryQuery<NSevenZip::ISetProperties>(arc.archive.Get());
    if (!target)
        return S_FALSE;
    PropertyList properties;
    // `names` alone bounds the loop, so `values` must be at least as long.
    for (size_t index = 0; index < names.size(); ++index)
        properties.Add(ViewOf(names[index]), values[index]);
    return properties.SendTo(*target);
}

} // namespace NDV7Z
