// MDS/MDF images: a descriptor of sessions, tracks and file names, and a data file of sectors. Only the first
// session is read, and its tracks must share one file and one sector size. A descriptor of version 2 is
// enciphered: it is passed over, and the layout of the data file is detected. All numbers are little-endian.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// Describes the disc, but does not open its source. `dataPath` receives the data file's path; it is null
/// when the caller knows that already. A damaged descriptor is E_FAIL.
HRESULT ParseMdsDescriptor(Disc& disc, StringView descriptorPath, String* dataPath);

} // namespace NISO
