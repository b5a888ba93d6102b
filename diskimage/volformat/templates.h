// The ready-made metadata of empty volumes, packed with aPLib. The build makes it with `generator/`.
#pragma once

#include "tarvolo/types.h"

namespace NVOL {

/// Sectors 0 to 8, without the fields that depend on the volume.
ByteView Fat32Template();

/// Blobs, each behind its length as a `Le32`: $AttrDef, the $SDS stream of $Secure, and one for each row of
/// `NtfsLayoutTable`. Those hold blobs themselves: $Boot, then the pieces from `kFirstPieceOfSize` on.
ByteView NtfsTemplateSet();

} // namespace NVOL
