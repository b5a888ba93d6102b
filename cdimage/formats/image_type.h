// Which container a path stands for: by its signature, then by its extension and the files beside it.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// Sets the disc's type and all that a sheet or a descriptor says of it. `dataFiles` receives the file that
/// holds the sectors, or one for each track.
HRESULT ResolveImageType(Disc& disc, StringView path, std::vector<String>& dataFiles);

} // namespace NISO
