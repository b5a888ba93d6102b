// Disc images: making them, and reading them through a drive. A helper that returns no status throws when a
// step fails.
#pragma once

#include "support/checks.h"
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

struct MdsOptions {
    uint8_t mode = 0xAA; ///< Its low three bits count: 1 is audio, 2 mode 1, 4 mode 2 form 1.
    uint16_t storedSize = kCookedSectorSize;
    std::vector<uint32_t> trackStarts = {0};
    int32_t firstSector = -150;
    uint8_t minorVersion = 3; ///< From 5 on, the name is stored as UTF-16.
    std::string dataFile = "*.mdf";
};

/// The header, a session block, the blocks of the points 0xA0 to 0xA2 and of the tracks, and the file name.
Bytes MdsDescriptor(uint32_t sectorCount, const MdsOptions& options = {});

/// A sheet of one file whose audio tracks start at these sectors; with none, of one data track.
std::string CueSheet(std::string_view file, const std::vector<uint32_t>& trackStarts);
/// A sheet of one audio track for each file.
std::string CueSheetOfFiles(const std::vector<std::string>& files);

uint64_t DiscSize(const Drive& drive);
/// The bytes that the read reports, here and below.
Bytes ReadCooked(const Drive& drive, uint64_t sector, uint32_t count);
Bytes ReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode = CDDA);
HRESULT TryReadCooked(const Drive& drive, uint64_t sector, uint32_t count, Bytes* out = nullptr);
HRESULT TryReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode = CDDA,
                   Bytes* out = nullptr);
/// Whether the disc's cooked sectors, or its audio, are these bytes: read in order, and here and there.
testing::AssertionResult ReadsAsData(const Drive& drive, ByteView expected);
testing::AssertionResult ReadsAsAudio(const Drive& drive, ByteView expected);
/// The first sector of each track of the table of contents, then that of the lead-out.
std::vector<uint32_t> TrackStarts(const Drive& drive);

} // namespace NTest
