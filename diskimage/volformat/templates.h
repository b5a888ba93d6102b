// The ready-made metadata of empty volumes, packed with aPLib. The build makes it with `generator/`.
#pragma once

#include "tarvolo/types.h"

namespace NVOL {

/// Sectors 0 to 8, without the fields that depend on the volume.
ByteView Fat32Template();

/// A row of blobs, each behind its length as a `Le32`: $AttrDef, the $SDS stream of $Secure, and one for each
/// row of `NtfsLayoutTable`. Each of those is a row of blobs itself: $Boot, then the pieces from
/// `kFirstPieceOfSize` on.
ByteView NtfsTemplateSet();

} // namespace NVOL
