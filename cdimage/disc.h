// An opened image: all that a container's parser finds out, and all that the drive needs to know.
#pragma once

#include "cdimage/source.h"
#include "cdimage/toc.h"

namespace NISO {

enum class CdImageType : uint32_t {
    Plain,
    Nrg,
    Mds,
    Ccd,
    CueBin, ///< A file without a signature that a CUE sheet names.
    Ape,
    Flac,
    WavPack,
    Wav,
    BlindWrite,
    Isz,
};

constexpr bool IsAudioFile(CdImageType type)
{
    using enum CdImageType;
    return type == Ape || type == Flac || type == WavPack || type == Wav;
}

/// A raw sector without its sync pattern and header.
inline constexpr uint32_t kMode2SectorSize = 2336;
/// A raw sector followed by 96 bytes of subchannels.
inline constexpr uint32_t kSubchannelSectorSize = 2448;

/// Where the user data of a raw sector begins: after the header, or after the subheader too.
inline constexpr uint32_t kMode1DataOffset = 16;
inline constexpr uint32_t kMode2DataOffset = 24;
inline constexpr uint32_t kSubheaderSize = kMode2DataOffset - kMode1DataOffset;

/// How one sector is stored.
struct SectorFormat {
    uint32_t storedSectorSize = kCookedSectorSize;
    uint32_t userDataOffset = 0;                   ///< Of the 2048 bytes, in a stored sector.
    uint32_t rawUserDataOffset = kMode2DataOffset; ///< Where they land in a synthesised raw sector.
};

struct Disc {
    CdImageType imageType = CdImageType::Plain;
    SourcePtr source;       ///< Null while no image is open.
    uint64_t dataStart = 0; ///< Where sector 0 lies in the source.
    SectorFormat format;
    Toc toc;
    bool audioDisc = false;                      ///< An MDS or NRG image whose first track is audio.
    bool multiFile = false;                      ///< Each track is an audio file of its own.
    uint64_t imageSize = 0;                      ///< In stored bytes.
    uint32_t bytesPerSector = kCookedSectorSize; ///< As the drive reports it.

    uint64_t ReportedSize() const { return imageSize / format.storedSectorSize * bytesPerSector; }

    /// Ends the tracks of a CUE sheet, which does not say how long the last one is.
    void SetLeadOutAtEnd() { toc.SetLeadOut(Msf::OfSector(imageSize / kRawSectorSize)); }
};

} // namespace NISO
