// CUE sheets: lines of text, of which FILE, TRACK and INDEX 01 count. Only an audio disc gets a table of
// contents: the first track of another kind ends the sheet without one. The lead-out is the caller's to set.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// What a sheet has said so far.
struct CueParseContext {
    Toc toc;                          ///< With several files, each time is within the track's own file.
    std::vector<String> cueFileNames; ///< Paths of files that exist.
    CdImageType imageType = CdImageType::Plain;

    bool IsMultiFile() const { return cueFileNames.size() > 1; }
};

/// Reads a sheet that is opened itself. It names one file, or several of one type with one track each.
HRESULT ReadCueFile(CueParseContext& context, StringView sheetPath);

// These take only the tracks, from a sheet beside an audio file or inside one. A failure leaves `toc` alone.

HRESULT ReadCueTracks(StringView sheetPath, Toc& toc);
HRESULT ParseEmbeddedCuesheet(ByteView sheet, Toc& toc);

} // namespace NISO
