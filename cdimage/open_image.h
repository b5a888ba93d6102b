// From a path to an opened disc.
#pragma once

#include "cdimage/disc.h"
#include "tarvolo/unknown.h"

namespace NISO {

/// Fills a new `Disc`, which is of no use after a failure. A file that is no disc image is
/// ERR_NOT_THIS_FORMAT. `callback` is asked only for the password of an ISZ image.
HRESULT OpenCdImage(Disc& disc, StringView path, IUnknown* callback);

} // namespace NISO
