// Disc images: making them, and reading them through a drive. A helper that returns no status throws when a
// step fails.
#pragma once

#include "support/files.h"
#include "tarvolo/cd_image.h"

namespace NTest {

using Drive = ComPtr<NDVModule::IDVModuleCDImage>;

/// The image that `genisoimage` makes of one file with these contents.
Bytes IsoImage(ByteView contents);
/// One such image of about 300 KB.
const Bytes& SomeIso();

/// The sectors of an ISO image as a container stores them: each padded to `storedSize` around its user data.
/// Raw sectors begin with their sync pattern and address.
Bytes StoredSectors(ByteView iso, uint32_t storedSize, uint32_t userDataOffset);

struct NrgOptions {
    uint8_t mode = 0;
    uint32_t storedSize = kCookedSectorSize;
    std::vector<uint32_t> trackStarts = {0}; ///< In sectors. With none, there is no disc-at-once chunk.
    uint32_t pregapSectors = 0;              ///< Stored before sector 0.
    bool oldForm = false;
};

Bytes NrgImage(ByteView storedSectors, const NrgOptions& options = {});

uint64_t DiscSize(const Drive& drive);
/// The bytes that the read reports, here and below.
Bytes ReadCooked(const Drive& drive, uint64_t sector, uint32_t count);
Bytes ReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode = CDDA);
HRESULT TryReadCooked(const Drive& drive, uint64_t sector, uint32_t count, Bytes* out = nullptr);
HRESULT TryReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode = CDDA,
                   Bytes* out = nullptr);
/// The first sector of each track of the table of contents, then that of the lead-out.
std::vector<uint32_t> TrackStarts(const Drive& drive);

} // namespace NTest
