#include "cdimage/audio/audio_disc.h"

#include "cdimage/audio/codecs.h"
#include "cdimage/formats/cue.h"

namespace NISO {
namespace {

using enum CdImageType;

HRESULT OpenAudioFile(CdImageType type, StringView path, SourcePtr& samples)
{
    switch (type) {
    case Ape: return OpenApeImage(path, samples);
    case Flac: return OpenFlacImage(path, samples);
    case WavPack: return OpenWavPackImage(path, samples);
    default: return OpenWavImage(path, samples);
    }
}

HRESULT OpenFlacWithItsSheet(Disc& disc, StringView path)
{
    Bytes comment;
    RETURN_IF_FAILED(OpenFlacImage(path, disc.source, &comment));
    return Succeeded(ParseEmbeddedCuesheet(comment, disc.toc)) ? S_OK : ERR_IMAGE_CUE_NOT_FOUND;
}

/// The tracks of one file are where its sheet says, which may be beyond its end.
HRESULT DescribeSamples(Disc& disc)
{
    disc.format.storedSectorSize = kRawSectorSize;
    disc.imageSize = disc.source->Size();
    disc.SetLeadOutAtEnd();
    if (disc.toc.TrackCount() != 0)
        disc.bytesPerSector = kRawSectorSize;
    return disc.toc.CheckTrackStarts();
}

} // namespace

HRESULT OpenAudioImage(Disc& disc, StringView path)
{
    const bool hasSheet = disc.toc.TrackCount() != 0;
    if (!hasSheet && disc.imageType == Ape)
        return E_FAIL;
    if (!hasSheet && disc.imageType == Flac)
        RETURN_IF_FAILED(OpenFlacWithItsSheet(disc, path));
    else
        RETURN_IF_FAILED(OpenAudioFile(disc.imageType, path, disc.source));
    if (disc.toc.TrackCount() == 0 && disc.imageType != Wav)
        return ERR_IMAGE_CUE_NOT_FOUND;
    return DescribeSamples(disc);
}

HRESULT OpenAudioTracks(Disc& disc, const std::vector<String>& paths)
{
    disc.toc = {};
    std::vector<SourcePtr> audioFiles;
    uint64_t start = 0;
    for (const String& path : paths) {
        RETURN_IF_FAILED(OpenAudioFile(disc.imageType, path, audioFiles.emplace_back()));
        disc.toc.AddTrackEntry(Msf::OfSector(start / kRawSectorSize));
        start += audioFiles.back()->Size();
    }
    disc.source = JoinSources(std::move(audioFiles));
    return DescribeSamples(disc);
}

} // namespace NISO
