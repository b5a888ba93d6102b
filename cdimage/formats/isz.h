// ISZ images: the sectors in chunks of one size, each zeros, stored, or packed by zlib or bzip2, and then
// perhaps enciphered with AES. The chunks may run on through the files "x.i01", "x.i02" and so on. The chunk
// decoded last is kept, and one file is open at a time.
#pragma once

#include "cdimage/disc.h"
#include "tarvolo/unknown.h"

namespace NISO {

/// Makes the image the disc's source. The password of an encrypted one is asked of `callback`; nothing in the
/// format checks it, so a wrong one shows only as chunks that do not decode.
HRESULT OpenIszImage(Disc& disc, StringView path, IUnknown* callback);

} // namespace NISO
