// How a disc's sectors are stored: as its container says, or as the volume signature of sector 16 shows.
#pragma once

#include "cdimage/disc.h"

namespace NISO {

/// The kind of a track, as a container states it.
enum class SectorLayout : int32_t { Audio = 1, Mode1, Mode2, Mode2Form1, Mode2Form2 };

/// E_FAIL for sectors that are too short for their user data, or too long for a raw sector.
HRESULT SetSectorLayout(Disc& disc, SectorLayout layout, uint32_t storedSize);

/// Finds the format of the sectors at `dataStart`. Without a volume signature they are audio if a CUE sheet
/// names the file, and otherwise ERR_NOT_THIS_FORMAT.
HRESULT DetectSectorFormat(Disc& disc);

/// Checks that an MDS or NRG image holds a volume at `dataStart`, or else at 0, which then becomes its start.
HRESULT VerifyVolumeSignature(Disc& disc);

/// Finds the user data in the sectors of an ISZ image. E_ABORT when the first of them cannot be decoded.
HRESULT DetectIszSectorLayout(Disc& disc, uint32_t sectorSize);

} // namespace NISO
