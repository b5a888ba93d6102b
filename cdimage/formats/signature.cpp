/*
 * Tells the type of an image from its first and last bytes, and picks the error for audio that
 * cannot be played. SniffImageMagic skips leading tags, compares the head with the known
 * signatures, and looks for an NRG footer only when the head says nothing. The file name serves
 * only to choose an error or to guess at audio.
 */
#include "cdimage/formats/signature.h"

#include "cdimage/formats/id3_tag.h"
#include "cdimage/formats/nrg.h"
#include "platform/path.h"

namespace NISO {
namespace {

using enum CdImageType;
using NPlatform::HasExtension;

// `head` needs at least 8 bytes, since substr(8, 4) throws on a shorter one that starts with
// "RIFF"; the caller passes 16.
CdImageType TypeOfHead(std::string_view head)
{
    constexpr std::pair<std::string_view, CdImageType> kSignatures[] = {
        {"MAC ", Ape}, {"fLaC", Flac}, {"wvpk", WavPack}, {kIszSignature, Isz}, {kMdsSignature, Mds}};

    for (const auto& [signature, type] : kSignatures) {
        if (head.starts_with(signature))
            return type;
    }
    // Chunks such as "bext" or "JUNK" may come before "fmt ".
    return head.starts_with("RIFF") && head.substr(8, 4) == "WAVE" ? Wav : Plain;
}

} // namespace

HRESULT SniffImageMagic(StringView path, CdImageType& type)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenFileSource(path, file));
    const uint64_t tags = LeadingTagsSize(*file);
    std::array<uint8_t, 16> bytes{};
    RETURN_IF_FAILED(file->ReadPaddedAt(tags, bytes));
    type = TypeOfHead(TextOf(bytes));
    // Behind tags only audio is accepted; anything else gets an error chosen by the file's
    // extension.
    if (tags != 0)
        return IsAudioFile(type) ? S_OK : UnknownAudioStatus(path);
    // In a file shorter than 16 bytes the offset of the tail would wrap, so it stays Plain.
    if (type != Plain || file->Size() < bytes.size())
        return S_OK;

    RETURN_IF_FAILED(file->ReadPaddedAt(file->Size() - bytes.size(), bytes));
    if (FindNrgChunks(bytes))
        type = Nrg;
    return S_OK;
}

bool IsNamedLikeAudio(StringView path)
{
    return HasExtension(path, {u".ape", u".flac", u".wv", u".wav", u".mp3", u".ogg", u".oga", u".opus",
                               u".m4a", u".aac", u".wma", u".aif", u".aiff", u".tta", u".mpc"});
}

HRESULT UnknownAudioStatus(StringView path)
{
    if (HasExtension(path, {u".ape"}))
        return ERR_IMAGE_APE_NOT_SUPPORT;
    if (HasExtension(path, {u".flac"}))
        return ERR_IMAGE_FLAC_NOT_SUPPORT;
    // WAV files that cannot be played are refused as WavPack files are. No decoder here takes the others.
    return HasExtension(path, {u".wv", u".wav"}) ? ERR_IMAGE_WV_NOT_SUPPORT : ERR_IMAGE_AUDIO_NOT_SUPPORT;
}

} // namespace NISO
