// Audio CDs made of APE, FLAC, WavPack or WAV files, as the disc's `imageType` says.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// The whole disc in one file. Its tracks are in the disc's table of contents already, or in a FLAC file's
/// comments; only a WAV file opens without any.
HRESULT OpenAudioImage(Disc& disc, StringView path);

/// One file for each track. They follow each other without a gap, so a sector may span two.
HRESULT OpenAudioTracks(Disc& disc, const std::vector<String>& paths);

} // namespace NISO
