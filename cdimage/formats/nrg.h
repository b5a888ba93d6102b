// NRG images: the sectors, a chain of chunks that describes the disc, and a footer that points at the chain.
// The first disc-at-once chunk gives the layout and an audio disc's tracks; without one the layout is
// detected. All numbers are big-endian.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// The offset of the first chunk, if these last bytes of a file end in a footer.
std::optional<uint64_t> FindNrgChunks(ByteView tail);

/// Describes the disc whose `source` is an NRG image. No footer is ERR_IMAGE_NRG_NOT_SUPPORT, and leaves the
/// disc as it was; a damaged chain is E_FAIL.
HRESULT ParseNrgFooter(Disc& disc);

} // namespace NISO
