/*
 * Fetches the comment of an archive and hands it over as a BSTR. `ReadComment` turns away streams
 * that begin as another kind of archive, then tries the RAR 4 layout, and the RAR 5 layout if the
 * first gave S_FALSE and no text. Each attempt opens a header reader of its own, finds the
 * comment, checks it against its checksums and converts it to `String`. S_FALSE stands for a
 * comment that is absent, damaged or of a form not read here.
 */
#include "archivelib/rar/comment_reader.h"

#include "archivelib/rar/blake2sp.h"
#include "archivelib/rar/decoder.h"
#include "archivelib/rar/header_reader.h"
#include "archivelib/rar/rar5_header_reader.h"
#include "frame/memory_stream.h"
#include "frame/stream_io.h"
#include "platform/text.h"

using NSevenZip::ICryptoGetTextPassword;

namespace NRar {
namespace {

/// RAR allows a quarter of this.
constexpr uint64_t kLargestComment = 1 * MiB;

/// A RAR archive inside one of these is an item of it.
HRESULT DeclineOtherArchives(IInStream& stream)
{
    // Compared at the very start of the stream, against as many bytes as the RAR marker has; a
    // longer signature could not match.
    constexpr std::string_view kSignatures[] = {"PK\3\4", "QPA", "7z\xBC\xAF\x27\x1C"};
    std::array<uint8_t, kMarker.size()> head;
    RETURN_IF_FAILED(PeekAt(stream, 0, head));
    const auto isHead = [&](std::string_view signature) { return TextOf(head).starts_with(signature); };
    return std::ranges::any_of(kSignatures, isHead) ? S_FALSE : S_OK;
}

// Both header readers get this as their source of passwords. A missing callback is thus no error
// in itself: E_ABORT arises when a reader asks.
HRESULT AskPassword(ICryptoGetTextPassword* passwords, SecretText<WCHAR>& password)
{
    if (!passwords)
        return E_ABORT;
    NSevenZip::Bstr answer;
    RETURN_IF_FAILED(passwords->CryptoGetTextPassword(answer.Put()));
    password = SecretText<WCHAR>(NPlatform::FromWide(answer.View()));
    return S_OK;
}

// Takes a stored comment alone. A packed one gives S_FALSE, like one whose checksum is wrong, and
// leaves `text` empty.
HRESULT ReadOldComment(CHeaderReader& reader, String& text)
{
    Bytes block;
    RETURN_IF_FAILED(reader.ReadOldCommentBlock(block));
    ByteReader fields(block);
    const auto record = fields.Take<OldCommentRecord>();
    if (!record || record->method != kMethodStored || record->textChecksum != ShortChecksum(fields.Rest()))
        return S_FALSE;
    text = NPlatform::FromAnsi(TextOf(fields.Rest()));
    return S_OK;
}

HRESULT FindCommentBlock(CHeaderReader& reader, std::optional<FileHeader>& header)
{
    // An empty header after `Next` means that there are no more, so it must be tested before the
    // name.
    do
        RETURN_IF_FAILED(reader.Next(header));
    while (header && !(header->isSubBlock && header->name == kCommentName));
    return header ? S_OK : S_FALSE;
}

// Appends to `data`, which must come in empty for the check at the end to hold. An item packed by
// an older method matches neither branch: `data` stays empty, and unless the header's size is 0
// too, the size check makes that S_FALSE.
HRESULT Unpack(const FileHeader& header, ByteView packed, Bytes& data)
{
    if (header.IsStored()) {
        // The cipher may have added to it.
        Append(data, packed.first(std::min<uint64_t>(header.size, packed.size())));
    } else if (header.version >= kVersion29) {
        RETURN_IF_FAILED(MakeObject<CDecoder>()->Code(MakeObject<MemoryInStream>(packed).Get(),
                                                      MakeObject<MemoryOutStream>(data).Get(), nullptr,
                                                      &header.size, nullptr));
    }
    return data.size() == header.size && Checksum(data) == header.crc ? S_OK : S_FALSE;
}

HRESULT ReadCommentBlock(CHeaderReader& reader, String& text)
{
    std::optional<FileHeader> header;
    RETURN_IF_FAILED(FindCommentBlock(reader, header));
    // Both sizes come from the archive, so they are limited before anything is read or unpacked by
    // them.
    if (header->size > kLargestComment || header->packedSize > kLargestComment)
        return S_FALSE;
    Bytes packed;
    Bytes data;
    RETURN_IF_FAILED(reader.ReadData(*header, packed));
    RETURN_IF_FAILED(Unpack(*header, packed, data));

    if (header->attributes & kCommentIsUtf16) {
        // Low byte first: 41 00 42 00 gives "AB". The loop ends when no whole unit is left.
        for (ByteReader units(data); const auto unit = units.Take<Le16>();)
            text.push_back(*unit);
    } else {
        text = NPlatform::FromAnsi(TextOf(data));
    }
    return S_OK;
}

/// RAR 5 keeps the comment as UTF-8 in a service header of its own.
HRESULT ReadRar5Comment(IInStream& archive, ICryptoGetTextPassword* passwords, String& text)
{
    NRar5::CHeaderReader reader(&archive, std::bind_front(AskPassword, passwords));
    RETURN_IF_FAILED(reader.Open());
    std::optional<NRar5::FileHeader> header;
    do
        RETURN_IF_FAILED(reader.Next(header));
    while (header && !(header->isService && header->name == NRar5::kCommentName));
    // With a size no larger than the packed one, the resize below cuts off padding and does not
    // lengthen the comment. 20 bytes encrypted in blocks of 16 take up 32, of which the last 12
    // go.
    if (!header || !header->IsStored() || header->size > kLargestComment ||
        header->packedSize > kLargestComment || header->size > header->packedSize)
        return S_FALSE;
    Bytes data;
    RETURN_IF_FAILED(reader.ReadData(*header, data));
    data.resize(header->size);

    // Stays null for plain hashes. Both checks below go by it to choose between the plain and the
    // tweaked value.
    const NRar5::Keys* keys = nullptr;
    if (header->encryption && header->encryption->tweakedHashes)
        RETURN_IF_FAILED(reader.KeysFor(*header->encryption, keys));
    // A hash is checked if the header has it; where both are given, both must match.
    if (header->crc && *header->crc != (keys ? NRar5::TweakedCrc(*keys, Checksum(data)) : Checksum(data)))
        return S_FALSE;
    if (header->blake2sp) {
        NRar5::Blake2sp hash;
        hash.Update(data);
        const NRar5::Blake2spDigest digest = hash.Final();
        if (*header->blake2sp != (keys ? NRar5::TweakedDigest(*keys, digest) : digest))
            return S_FALSE;
    }
    // Ends at the first NUL. Without one, `find` gives `npos` and the whole text is kept.
    const std::string_view utf8 = TextOf(data);
    text = NPlatform::FromUtf8(utf8.substr(0, utf8.find('\0')));
    return S_OK;
}

HRESULT ReadRar4Comment(IInStream& archive, ICryptoGetTextPassword* passwords, String& text)
{
    CHeaderReader reader(&archive, std::bind_front(AskPassword, passwords));
    RETURN_IF_FAILED(reader.Open());
    return reader.Has(kMainHasOldComment) ? ReadOldComment(reader, text) : ReadCommentBlock(reader, text);
}

} // namespace

// On S_OK the caller owns the string. `*comment` is cleared before the search, so it is null when
// none is found.
HRESULT CCommentReader::ReadComment(IInStream* archive, ICryptoGetTextPassword* passwords,
                                    NSevenZip::BSTR* comment) noexcept
{
    if (!archive || !comment)
        return E_INVALIDARG;
    *comment = nullptr;
    return Guarded([&] {
        RETURN_IF_FAILED(DeclineOtherArchives(*archive));
        String text;
        HRESULT status = ReadRar4Comment(*archive, passwords, text);
        // Other failures, such as E_ABORT for a missing password, are final and do not lead to the
        // second attempt.
        if (status == S_FALSE && text.empty())
            status = ReadRar5Comment(*archive, passwords, text);
        RETURN_IF_FAILED(status);
        // An empty comment counts as none.
        if (text.empty())
            return S_FALSE;
        *comment = NSevenZip::Bstr(NPlatform::ToWide(text)).Detach();
        return S_OK;
    });
}

} // namespace NRar
