#pragma once

#include "frame/bytes.h"

namespace NVOL {

/// What `Fat32Template` unpacks to.
Bytes ComposeFat32Template();

} // namespace NVOL
