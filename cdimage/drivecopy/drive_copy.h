// Copies the medium in a CD/DVD drive, sector for sector, into an ISO file.
#pragma once

#include "tarvolo/callbacks.h"

namespace NISO {

/// `speed` is in kB/s; 0 leaves the drive as it is. A failed copy leaves the file as far as it was written.
HRESULT CopyDriveToIso(WCHAR driveLetter, uint16_t speed, NDVModule::IDVUpdateCallback& callback);

} // namespace NISO
