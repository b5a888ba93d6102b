/*
 * Gives a disc its sound, from one file for the whole disc or from one file per track, and then
 * derives the disc's layout from the length of that sound. Both ways pick a decoder by the disc's
 * image type and finish in the same description step, which needs the source in place and the
 * tracks entered.
 */
#include "cdimage/audio/audio_disc.h"

#include "cdimage/audio/codecs.h"
#include "cdimage/formats/cue.h"

#include <utility>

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
    // Whatever goes wrong in parsing, the caller learns only that there is no usable sheet.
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
    // Taken before anything is opened, because opening a FLAC file may fill in the table of
    // contents.
    const bool hasSheet = disc.toc.TrackCount() != 0;
    if (!hasSheet && disc.imageType == Ape)
        return E_FAIL;
    if (!hasSheet && disc.imageType == Flac)
        RETURN_IF_FAILED(OpenFlacWithItsSheet(disc, path));
    else
        RETURN_IF_FAILED(OpenAudioFile(disc.imageType, path, disc.source));
    // Checked after opening, so a WavPack file that cannot be opened reports its own error rather
    // than the lack of a sheet.
    if (disc.toc.TrackCount() == 0 && disc.imageType != Wav)
        return ERR_IMAGE_CUE_NOT_FOUND;
    return DescribeSamples(disc);
}

HRESULT OpenAudioTracks(Disc& disc, const std::vector<String>& paths)
{
    // Each track begins with its file. Its sheet's time for it must at least lie within that file.
    const Toc sheet = std::exchange(disc.toc, {});
    std::vector<SourcePtr> audioFiles;
    uint64_t start = 0;
    for (uint32_t index = 0; index < paths.size(); ++index) {
        RETURN_IF_FAILED(OpenAudioFile(disc.imageType, paths[index], audioFiles.emplace_back()));
        const uint64_t size = audioFiles.back()->Size();
        // Tracks that the sheet does not list go unchecked. At 2352 bytes a sector, a file of
        // 2,352,000 bytes allows a time up to 1000 frames after the pregap; the thousandth itself
        // still passes.
        if (index < sheet.TrackCount() &&
            uint64_t{sheet.StartOf(index).Frames() - kPregapFrames} * kRawSectorSize > size)
            return StatusOfTrack(ERR_IMAGE_CUE_TRACK_PAST_END, index);
        // Rounded down when a file ends inside a sector: after 2,352,100 bytes the next track is
        // entered at sector 1000. `start` itself stays in bytes, so the rounding does not add up
        // over the tracks.
        disc.toc.AddTrackEntry(Msf::OfSector(start / kRawSectorSize));
        start += size;
    }
    disc.source = JoinSources(std::move(audioFiles));
    return DescribeSamples(disc);
}

} // namespace NISO
