#pragma once

#include "frame/bytes.h"

namespace NVOL {

/// What `NtfsTemplateSet` unpacks to.
Bytes ComposeNtfsTemplateSet();

} // namespace NVOL
