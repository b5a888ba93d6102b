// Sound of the kinds that are not read: containers and codecs that a sheet may name, and whose bytes would
// play as noise if they were taken for bare samples.
#pragma once

#include "cdimage/source.h"

namespace NISO {

/// The refusal that names the kind of sound that begins at `start`, or S_OK where nothing marks one. A stream
/// of frames (MPEG audio, AAC, AC-3) is known only by two frames in a row, so that bare samples that happen
/// to begin like one are not taken for it.
HRESULT ForeignAudioStatus(ByteSource& file, uint64_t start);

/// The refusal of a file that holds no sound of a kind known here, by the kind that its name or its sheet's
/// word for it claims.
HRESULT ForeignAudioStatusByName(StringView path, StringView sheetType = {});

} // namespace NISO
