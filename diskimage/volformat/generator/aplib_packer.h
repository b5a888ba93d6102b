#pragma once

#include "frame/bytes.h"

namespace NVOL {

/// The stream that `AplibDepack` turns back into the data, of which there must be some.
Bytes AplibPack(ByteView data);

} // namespace NVOL
