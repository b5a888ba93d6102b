#pragma once

#include "tarvolo/callbacks.h"

namespace NISO {

/// Makes an ISO file of the callback's items or, if its options name a drive, of the medium in that drive.
/// When the writing of items fails, `SetOperationResult` is told why and the result is E_FAIL; the failure of
/// a copy goes to both.
HRESULT CompressToIso(NDVModule::IDVUpdateCallback* callback) noexcept;

} // namespace NISO
