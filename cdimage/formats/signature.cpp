#include "cdimage/formats/signature.h"

#include "cdimage/formats/foreign_audio.h"
#include "cdimage/formats/id3_tag.h"
#include "cdimage/formats/nrg.h"
#include "platform/path.h"

namespace NISO {
namespace {

using enum CdImageType;
using NPlatform::HasExtension;

CdImageType TypeOfHead(std::string_view head)
{
    constexpr std::pair<std::string_view, CdImageType> kSignatures[] = {
        {"MAC ", Ape}, {"fLaC", Flac}, {"wvpk", WavPack}, {kIszSignature, Isz}, {kMdsSignature, Mds}};

    for (const auto& [signature, type] : kSignatures) {
        if (head.starts_with(signature))
            return type;
    }
    // Chunks such as "bext" or "JUNK" may come before "fmt ". RF64 and BW64 are WAV beyond 4 GiB.
    const bool isRiff = head.starts_with("RIFF") || head.starts_with("RF64") || head.starts_with("BW64");
    return isRiff && head.substr(8, 4) == "WAVE" ? Wav : Plain;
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
    if (tags != 0 && !IsAudioFile(type)) {
        RETURN_IF_FAILED(ForeignAudioStatus(*file, tags));
        return ForeignAudioStatusByName(path);
    }
    if (type != Plain)
        return S_OK;

    if (file->Size() >= bytes.size()) {
        RETURN_IF_FAILED(file->ReadPaddedAt(file->Size() - bytes.size(), bytes));
        if (FindNrgChunks(bytes)) {
            type = Nrg;
            return S_OK;
        }
    }
    return ForeignAudioStatus(*file, 0);
}

bool IsNamedLikeAudio(StringView path)
{
    return HasExtension(path,
                        {u".ape",  u".flac", u".wv",   u".wav",  u".mp3", u".mp2",  u".mpa", u".aac", u".ac3",
                         u".eac3", u".ogg",  u".oga",  u".opus", u".mka", u".webm", u".au",  u".caf", u".w64",
                         u".aif",  u".aiff", u".aifc", u".m4a",  u".mp4", u".wma",  u".tta", u".mpc"});
}

} // namespace NISO
