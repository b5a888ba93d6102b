// Disc images behind an http:// or ftp:// URL: an NRG image if the URL says so, else a plain one. No
// companion file is looked for.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// The part of `OpenCdImage` for URLs.
HRESULT OpenNetworkImage(Disc& disc, StringView url);

} // namespace NISO
