#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

namespace NPlatform {

/// Fills the buffer from the system's cryptographic generator.
HRESULT GetRandomBytes(MutableByteView buffer);

} // namespace NPlatform
