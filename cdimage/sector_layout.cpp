#include "cdimage/sector_layout.h"

namespace NISO {
namespace {

/// It holds the first volume descriptor of ISO 9660 or UDF: a type byte, then the signature.
constexpr uint32_t kVolumeSector = 16;
constexpr uint32_t kProbeSectors = kVolumeSector + 1;
constexpr size_t kProbeSize = kProbeSectors * kSubchannelSectorSize;

/// In the order in which they are tried.
constexpr std::array<SectorFormat, 7> kKnownFormats{{
    {kCookedSectorSize, 0, kMode2DataOffset},
    {kRawSectorSize, kMode1DataOffset, kMode1DataOffset},
    {kRawSectorSize, kMode2DataOffset, kMode2DataOffset},
    {kSubchannelSectorSize, kMode1DataOffset, kMode1DataOffset},
    {kSubchannelSectorSize, kMode2DataOffset, kMode2DataOffset},
    {kMode2SectorSize, kSubheaderSize, kMode2DataOffset},
    {kMode2SectorSize, 0, kMode1DataOffset},
}};

bool IsBea01At(ByteView probe, size_t offset)
{
    return TextOf(probe.subspan(offset)).starts_with("BEA01");
}

bool HasVolumeSignature(ByteView probe, const SectorFormat& format)
{
    const size_t offset = kVolumeSector * format.storedSectorSize + format.userDataOffset + 1;
    return TextOf(probe.subspan(offset)).starts_with("CD001") || IsBea01At(probe, offset);
}

std::optional<SectorFormat> FindFormat(ByteView probe, std::optional<uint32_t> storedSize = {})
{
    for (const SectorFormat& format : kKnownFormats) {
        if ((!storedSize || storedSize == format.storedSectorSize) && HasVolumeSignature(probe, format))
            return format;
    }
    return std::nullopt;
}

/// Whether both cooked and raw sectors can be made of such stored ones.
bool IsServable(const SectorFormat& format)
{
    const uint32_t stored = format.storedSectorSize;
    return FitsWithin(format.userDataOffset, kCookedSectorSize, stored) &&
           (stored == kRawSectorSize || stored == kSubchannelSectorSize ||
            FitsWithin(format.rawUserDataOffset - format.userDataOffset, stored, kRawSectorSize));
}

} // namespace

HRESULT SetSectorLayout(Disc& disc, SectorLayout layout, uint32_t storedSize)
{
    SectorFormat format{storedSize, 0, 0};
    if (layout != SectorLayout::Audio) {
        const bool hasSubheader = layout == SectorLayout::Mode2Form1 || layout == SectorLayout::Mode2Form2;
        format.rawUserDataOffset = hasSubheader ? kMode2DataOffset : kMode1DataOffset;
        if (storedSize == kRawSectorSize || storedSize == kSubchannelSectorSize)
            format.userDataOffset = format.rawUserDataOffset;
        else if (storedSize == kMode2SectorSize && hasSubheader)
            format.userDataOffset = kSubheaderSize;
    }
    if (!IsServable(format))
        return E_FAIL;
    disc.format = format;
    return S_OK;
}

HRESULT DetectSectorFormat(Disc& disc)
{
    // A file that a sheet names is the disc even where it is too short to hold a volume, if it holds a
    // sector.
    const bool isNamed = disc.imageType == CdImageType::CueBin && disc.source->Size() >= kRawSectorSize;
    if (!isNamed && !FitsWithin(disc.dataStart, kProbeSize, disc.source->Size()))
        return ERR_NOT_THIS_FORMAT;
    Bytes probe(kProbeSize);
    RETURN_IF_FAILED(isNamed ? disc.source->ReadPaddedAt(disc.dataStart, probe)
                             : disc.source->ReadExactAt(disc.dataStart, probe));
    if (const auto format = FindFormat(probe))
        disc.format = *format;
    else if (disc.imageType == CdImageType::CueBin)
        disc.format.storedSectorSize = kRawSectorSize;
    else
        return ERR_NOT_THIS_FORMAT;
    return S_OK;
}

HRESULT VerifyVolumeSignature(Disc& disc)
{
    Bytes probe(kProbeSize);
    RETURN_IF_FAILED(disc.source->ReadPaddedAt(disc.dataStart, probe));
    if (FindFormat(probe))
        return S_OK;
    if (disc.dataStart != 0) {
        disc.dataStart = 0;
        return VerifyVolumeSignature(disc);
    }
    return disc.imageType == CdImageType::Nrg ? ERR_IMAGE_NRG_NOT_SUPPORT : ERR_IMAGE_MDS_NOT_SUPPORT;
}

HRESULT DetectIszSectorLayout(Disc& disc, uint32_t sectorSize)
{
    Bytes probe(kProbeSize);
    if (sectorSize > kSubchannelSectorSize ||
        Failed(disc.source->ReadExactAt(0, std::span(probe).first(kProbeSectors * sectorSize))))
        return E_ABORT;
    const SectorFormat format = FindFormat(probe, sectorSize).value_or(SectorFormat{sectorSize});
    if (!IsServable(format))
        return ERR_IMAGE_ISZ_NOT_SUPPORT;
    disc.format = format;
    return S_OK;
}

} // namespace NISO
