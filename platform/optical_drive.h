// A CD/DVD drive of this machine.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <chrono>
#include <functional>
#include <memory>

namespace NPlatform {

struct MediumGeometry {
    uint32_t sectorSize;
    uint64_t size;
};

/// An open drive, for one thread at a time.
class OpticalDrive {
public:
    virtual ~OpticalDrive() = default;

    /// Fails when the drive is empty.
    virtual HRESULT GetGeometry(MediumGeometry& geometry) = 0;
    /// Sends a SCSI command that moves no data. It fails if the command cannot be delivered, but not if the
    /// drive declines it.
    virtual HRESULT SendCommand(ByteView command, std::chrono::seconds timeout) = 0;
    /// Fills the buffer unless the medium ends first; `done` is the count of bytes read.
    virtual HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) = 0;
};

/// `D` is the first drive, `E` the second, and so on. A letter beyond the last drive is
/// ERR_IMAGE_DRIVE_NOT_FOUND, and one that never names a drive (A to C, or no letter) is
/// ERR_IMAGE_DRIVER_NOT_SUPPORT.
HRESULT OpenOpticalDrive(WCHAR letter, std::unique_ptr<OpticalDrive>& drive);

/// The seam at which tests put a drive of their own in the machine's place. An empty function removes it. No
/// other thread may be opening a drive meanwhile.
using DriveOpener = std::function<HRESULT(WCHAR letter, std::unique_ptr<OpticalDrive>& drive)>;
void SetDriveOpener(DriveOpener opener);

} // namespace NPlatform
