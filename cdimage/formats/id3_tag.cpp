#include "cdimage/formats/id3_tag.h"

#include "cdimage/formats/ape_tag.h"

#include "frame/endian.h"

#include <algorithm>
#include <optional>

namespace NISO {
namespace {

/// Both the header and the footer, which a tag may have in addition.
struct Id3Header {
    static constexpr uint8_t kHasFooter = 0x10;
    static constexpr uint8_t kUnused = 0xFF;
    static constexpr uint8_t kHighBit = 0x80;

    std::array<char, 3> signature;
    uint8_t majorVersion;
    uint8_t revision;
    uint8_t flags;
    /// Of what follows the header, but for the footer: 7 bits a byte, the highest first, so that no byte of
    /// it looks like the start of an MPEG frame.
    std::array<uint8_t, 4> size;

    bool IsValid() const
    {
        return FieldText(signature) == "ID3" && majorVersion != kUnused && revision != kUnused &&
               std::ranges::none_of(size, [](uint8_t byte) { return (byte & kHighBit) != 0; });
    }

    uint64_t TagSize() const
    {
        uint64_t body = 0;
        for (const uint8_t byte : size)
            body = body << 7 | byte;
        return sizeof(Id3Header) + body + ((flags & kHasFooter) != 0 ? sizeof(Id3Header) : 0);
    }
};
static_assert(sizeof(Id3Header) == 10);

/// The size of the tag of either kind that begins there, or nothing.
std::optional<uint64_t> TagSizeAt(ByteSource& file, uint64_t offset)
{
    Id3Header id3{};
    if (Succeeded(file.ReadExactAt(offset, MutableBytesOf(id3))) && id3.IsValid())
        return id3.TagSize();
    // A tag in front of the sound has a header, which the footer's size does not count.
    ApeTagBorder ape{};
    if (Succeeded(file.ReadExactAt(offset, MutableBytesOf(ape))) && ape.IsHeader())
        return uint64_t{sizeof ape} + ape.tagSize;
    return std::nullopt;
}

/// Some programs add a tag in front of the one that is there. Each takes at least its header, so this also
/// bounds the reads of a file made of nothing but headers.
constexpr int kMostTags = 16;

} // namespace

uint64_t LeadingTagsSize(ByteSource& file)
{
    uint64_t size = 0;
    for (int count = 0; count < kMostTags && size < file.Size(); ++count) {
        const auto tag = TagSizeAt(file, size);
        if (!tag)
            break;
        size = std::min(size + *tag, file.Size());
    }
    return size;
}

HRESULT OpenAudioFileSource(StringView path, SourcePtr& source)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenFileSource(path, file));
    const uint64_t start = LeadingTagsSize(*file);
    const uint64_t size = file->Size();
    source = start == 0 ? std::move(file) : SliceSource(std::move(file), start, size - start);
    return S_OK;
}

} // namespace NISO
