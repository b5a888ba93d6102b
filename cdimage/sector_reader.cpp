#include "cdimage/sector_reader.h"

#include <limits>

namespace NISO {
namespace {

/// Beyond the end of every image, yet far from overflowing. Larger offsets are cut down to it.
constexpr uint64_t kFarthestOffset = uint64_t{1} << 62;
constexpr uint64_t kFarthestSector = kFarthestOffset / kSubchannelSectorSize;

struct RawSectorHeader {
    std::array<uint8_t, 12> sync;
    Msf bcdAddress;
    uint8_t mode;
};
static_assert(sizeof(RawSectorHeader) == kMode1DataOffset);

constexpr std::array<uint8_t, 12> kSyncPattern{0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

/// Nothing for a time of 100 minutes or more, which two digits cannot hold.
std::optional<Msf> LbaToBcdMsf(uint64_t frames)
{
    if (frames / kFramesPerMinute > 99)
        return std::nullopt;
    const auto toBcd = [](uint8_t value) { return static_cast<uint8_t>(value / 10 * 16 + value % 10); };
    const Msf time = Msf::OfFrames(frames);
    return Msf{toBcd(time.minute), toBcd(time.second), toBcd(time.frame)};
}

uint32_t FramesOfBcd(Msf bcd)
{
    const auto fromBcd = [](uint8_t value) { return static_cast<uint8_t>(value / 16 * 10 + value % 16); };
    return Msf{fromBcd(bcd.minute), fromBcd(bcd.second), fromBcd(bcd.frame)}.Frames();
}

} // namespace

HRESULT SectorReader::ReadCooked(uint64_t offset, MutableByteView out, size_t& done)
{
    const bool isIsz = disc_.imageType == CdImageType::Isz;
    if (disc_.format.storedSectorSize == kCookedSectorSize && !isIsz)
        return ReadImageBytes(offset, out, done);

    size_t sectorsDone = 0;
    const HRESULT status = ReadUserData(offset / kCookedSectorSize, out, sectorsDone);
    // Other images read as zeros beyond their end.
    if (isIsz && (Failed(status) || out.empty() || sectorsDone < out.size() / kCookedSectorSize))
        return E_FAIL;
    RETURN_IF_FAILED(status);
    done = out.size();
    return S_OK;
}

HRESULT SectorReader::ReadUserData(uint64_t sector, MutableByteView out, size_t& sectorsDone)
{
    if (disc_.format.storedSectorSize == kCookedSectorSize)
        return ReadStoredSectors(sector, out, sectorsDone);
    const size_t count = out.size() / kCookedSectorSize;
    RETURN_IF_FAILED(ReadIntoScratch(sector, count, sectorsDone));
    for (size_t index = 0; index < count; ++index) {
        std::ranges::copy(ScratchSector(index).subspan(disc_.format.userDataOffset, kCookedSectorSize),
                          &out[index * kCookedSectorSize]);
    }
    return S_OK;
}

HRESULT SectorReader::ReadRaw(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out, size_t& sectorsDone)
{
    const uint32_t storedSize = disc_.format.storedSectorSize;
    const bool holdsAudio = disc_.toc.TrackCount() != 0 && storedSize >= kRawSectorSize;
    // One WAV file counts as a file of raw sectors.
    const bool holdsData =
        !IsAudioFile(disc_.imageType) || (disc_.imageType == CdImageType::Wav && !disc_.multiFile);
    if (!(mode == CDDA ? holdsAudio : holdsData))
        return E_FAIL;

    if (storedSize < kRawSectorSize)
        return SynthesizeRawSectors(sector, mode, out, sectorsDone);
    if (storedSize > kRawSectorSize)
        return ReadSubchannelSectors(sector, out, sectorsDone);
    return ReadStoredRawSectors(sector, mode, out, sectorsDone);
}

HRESULT SectorReader::ReadStoredRawSectors(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out,
                                           size_t& sectorsDone)
{
    return mode == XAForm2 ? ReadXaForm2Sectors(sector, out, sectorsDone)
                           : ReadStoredSectors(sector, out, sectorsDone);
}

/// An image of a video CD may leave out the gaps between its tracks. A sector then lies earlier in the file
/// than its number says, and is found by the address in its header.
HRESULT SectorReader::ReadXaForm2Sectors(uint64_t sector, MutableByteView out, size_t& sectorsDone)
{
    constexpr int kTries = 3;
    const uint64_t wanted = sector + kPregapFrames;
    uint64_t drift = xaDrift_;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        RETURN_IF_FAILED(ReadStoredSectors(sector < drift ? sector : sector - drift, out, sectorsDone));
        const uint64_t found = FramesOfBcd(RecordAt<RawSectorHeader>(out)->bcdAddress);
        if (found == wanted) {
            xaDrift_ = drift;
            break;
        }
        if (found + drift < wanted) {
            sectorsDone = 0;
            break;
        }
        drift = found + drift - wanted;
    }
    return S_OK;
}

HRESULT SectorReader::ReadSubchannelSectors(uint64_t sector, MutableByteView out, size_t& sectorsDone)
{
    const size_t count = out.size() / kRawSectorSize;
    RETURN_IF_FAILED(ReadIntoScratch(sector, count, sectorsDone));
    for (size_t index = 0; index < count; ++index)
        std::ranges::copy(ScratchSector(index).first(kRawSectorSize), &out[index * kRawSectorSize]);
    return S_OK;
}

/// The error-correction bytes stay zero.
HRESULT SectorReader::SynthesizeRawSectors(uint64_t sector, TRACK_MODE_TYPE mode, MutableByteView out,
                                           size_t& sectorsDone)
{
    const size_t count = out.size() / kRawSectorSize;
    RETURN_IF_FAILED(ReadIntoScratch(sector, count, sectorsDone));
    FillWithZeros(out);
    const uint32_t storedAt = disc_.format.rawUserDataOffset - disc_.format.userDataOffset;
    for (size_t index = 0; index < count; ++index) {
        const MutableByteView raw = out.subspan(index * kRawSectorSize, kRawSectorSize);
        const RawSectorHeader header{kSyncPattern,
                                     LbaToBcdMsf(sector + index + kPregapFrames).value_or(Msf{}),
                                     static_cast<uint8_t>(mode == XAForm2 ? 2 : 1)};
        std::ranges::copy(BytesOf(header), raw.data());
        std::ranges::copy(ScratchSector(index), &raw[storedAt]);
    }
    return S_OK;
}

HRESULT SectorReader::ReadImageBytes(uint64_t offset, MutableByteView out, size_t& done)
{
    return disc_.source->ReadAt(disc_.dataStart + std::min(offset, kFarthestOffset), out, done);
}

/// What lies beyond the end is zeros, and is not counted.
HRESULT SectorReader::ReadStoredSectors(uint64_t sector, MutableByteView out, size_t& sectorsDone)
{
    const uint32_t storedSize = disc_.format.storedSectorSize;
    size_t done = 0;
    RETURN_IF_FAILED(ReadImageBytes(std::min(sector, kFarthestSector) * storedSize, out, done));
    FillWithZeros(out.subspan(done));
    sectorsDone = done / storedSize;
    return S_OK;
}

HRESULT SectorReader::ReadIntoScratch(uint64_t sector, size_t count, size_t& sectorsDone)
{
    const size_t size = count * disc_.format.storedSectorSize;
    if (size > std::numeric_limits<uint32_t>::max())
        return E_OUTOFMEMORY;
    return ReadStoredSectors(sector, GetScratchBuffer(size), sectorsDone);
}

MutableByteView SectorReader::GetScratchBuffer(size_t size)
{
    if (scratch_.size() < size)
        scratch_ = Bytes(size);
    return std::span(scratch_).first(size);
}

ByteView SectorReader::ScratchSector(size_t index) const
{
    return std::span(scratch_).subspan(index * disc_.format.storedSectorSize, disc_.format.storedSectorSize);
}

} // namespace NISO
