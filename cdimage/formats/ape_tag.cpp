/*
 * Finds a cue sheet in the tag at the end of an audio file. The footer tells where the tag lies,
 * the header and items are loaded into memory, and the items are walked up to the wanted key,
 * whose value goes to the cue parser. Failure at any step comes out as false.
 */
#include "cdimage/formats/ape_tag.h"

#include "cdimage/formats/cue.h"
#include "platform/text.h"

namespace NISO {
namespace {

/// The key and its terminator follow, then the value.
struct ItemHeader {
    Le32 valueSize;
    Le32 flags;
};

/// The header and the items.
HRESULT LoadTag(StringView path, Bytes& tag)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenFileSource(path, file));
    ApeTagBorder footer{};
    if (file->Size() < sizeof footer)
        return E_FAIL;
    const uint64_t footerOffset = file->Size() - sizeof footer;
    RETURN_IF_FAILED(file->ReadExactAt(footerOffset, MutableBytesOf(footer)));
    if (!footer.IsValid() || footer.tagSize > footerOffset)
        return E_FAIL;
    tag.resize(footer.tagSize);
    // `tagSize` counts the footer but not the header, and both take 32 bytes, so going back by it
    // from the footer lands on the header. With the footer at 1000 and a size of 232, bytes 768 to
    // 999 hold 32 of header and 200 of items.
    return file->ReadExactAt(footerOffset - tag.size(), tag);
}

/// Keys compare without regard to case, as the format has it.
std::optional<ByteView> FindItem(ByteReader tag, std::string_view wantedKey)
{
    const auto header = tag.Take<ApeTagBorder>();
    if (!header || !header->IsValid())
        return std::nullopt;
    for (uint32_t left = header->itemCount; left != 0; --left) {
        const auto item = tag.Take<ItemHeader>();
        const std::string_view rest = TextOf(tag.Rest());
        const std::string_view key = rest.substr(0, rest.find('\0'));
        // A key without a terminator runs to the end of the tag, so the extra byte cannot be taken
        // and the walk stops.
        if (!item || !tag.Take(key.size() + 1))
            break;
        const auto value = tag.Take(item->valueSize);
        if (!value || NPlatform::EqualsNoCase(key, wantedKey))
            return value;
    }
    return std::nullopt;
}

} // namespace

bool ReadApeTagCuesheet(StringView path, Toc& toc)
{
    Bytes tag;
    if (Failed(LoadTag(path, tag)))
        return false;
    const auto sheet = FindItem(ByteReader(tag), "Cuesheet");
    return sheet && Succeeded(ParseEmbeddedCuesheet(*sheet, toc));
}

} // namespace NISO
