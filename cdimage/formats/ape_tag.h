// The APEv2 tag at the end of an APE or WavPack file: a header, items of a key and a value, and a footer.
#pragma once

#include "cdimage/toc.h"

namespace NISO {

/// Whether the file's tag has a "Cuesheet" item, its key in any case, that could be parsed into `toc`.
bool ReadApeTagCuesheet(StringView path, Toc& toc);

} // namespace NISO
