/*
 * Describes a disc from the chain of chunks at the end of an NRG image. ParseNrgFooter finds the
 * chain through the footer and loads it, and ParseChunks walks it to the first disc-at-once chunk.
 * The first track in that chunk decides the layout, and the rest matter only for audio, where they
 * become the table of contents. Until a track says where the data starts, the image size stands
 * for the offset where the chain begins.
 */
#include "cdimage/formats/nrg.h"

#include "cdimage/sector_layout.h"
#include "frame/endian.h"

namespace NISO {
namespace {

using ChunkId = std::array<char, 4>;

// The format has an old form with 32-bit offsets and a new one with 64-bit offsets.

template <class Offset>
struct NrgFooter {
    ChunkId id;
    Offset firstChunk;
};

struct ChunkHeader {
    ChunkId id;
    Be32 bodySize;
};

/// The body of a disc-at-once chunk: this, then its tracks.
struct DaoHeader {
    std::array<uint8_t, 20> unused;
    uint8_t firstTrack;
    uint8_t lastTrack;
};
static_assert(sizeof(DaoHeader) == 22);

// The old form stores these three offsets in 32 bits and the new one in 64; the templates below
// run the same code over both.
template <class Offset>
struct DaoTrack {
    std::array<uint8_t, 10> unused;
    Be32 storedSectorSize;
    uint8_t mode;
    std::array<uint8_t, 3> unused2;
    Offset pregap;
    Offset start;
    Offset end;
};
static_assert(sizeof(DaoTrack<Be32>) == 30 && sizeof(DaoTrack<Be64>) == 42);

// `storedSectorSize` is the step from sector to sector in the file, and `sectorSize` is how much
// of each is handed out. They differ for codes 15 and 16.
struct TrackMode {
    uint8_t code;
    SectorLayout layout;
    uint32_t sectorSize;
    uint32_t storedSectorSize;
};

constexpr std::array<TrackMode, 7> kTrackModes{{
    {0, SectorLayout::Mode1, kCookedSectorSize, kCookedSectorSize},
    {2, SectorLayout::Mode2Form1, kCookedSectorSize, kCookedSectorSize},
    {3, SectorLayout::Mode2Form2, kMode2SectorSize, kMode2SectorSize},
    {5, SectorLayout::Mode1, kRawSectorSize, kRawSectorSize},
    {7, SectorLayout::Audio, kRawSectorSize, kRawSectorSize},
    {15, SectorLayout::Mode1, kRawSectorSize, kSubchannelSectorSize},
    {16, SectorLayout::Audio, kRawSectorSize, kSubchannelSectorSize},
}};

// The longer footer is 4 + 8 = 12 bytes. The short one is 8, so a tail of this size holds either.
constexpr size_t kFooterSize = sizeof(NrgFooter<Be64>);
/// A chain is a few kilobytes long. A damaged footer must not make us load the whole image as one.
constexpr uint64_t kLongestChain = 16 * MiB;

template <class Offset>
std::optional<uint64_t> ReadFooter(ByteView tail, std::string_view id)
{
    const auto footer = RecordAt<NrgFooter<Offset>>(tail, tail.size() - sizeof(NrgFooter<Offset>));
    return footer && FieldText(footer->id) == id ? std::optional<uint64_t>(footer->firstChunk) : std::nullopt;
}

template <class Track>
HRESULT BuildNrgAudioToc(Disc& disc, const std::vector<Track>& tracks)
{
    // Offsets count from the start of the file. With data at 352800 and sectors of 2352 bytes, a
    // track at 2704800 starts at sector 1000. The layout must be set before this, as it supplies
    // the divisor.
    const auto timeAt = [&](uint64_t offset) {
        return Msf::OfSector((offset - disc.dataStart) / disc.format.storedSectorSize);
    };
    disc.toc = {};
    for (const Track& track : tracks) {
        // The offsets are unsigned, so a track before the data would wrap to a huge time.
        if (track.start < disc.dataStart)
            return E_FAIL;
        disc.toc.AddTrackEntry(timeAt(track.start));
    }
    // The size counts the gap before the first track too; hosts know it so.
    disc.imageSize = tracks.back().end;
    if (disc.imageSize < disc.dataStart)
        return E_FAIL;
    disc.toc.SetLeadOut(timeAt(disc.imageSize));
    return S_OK;
}

/// `rest` runs from the chunk's body to the end of the chain.
template <class Track>
HRESULT ReadDaoTracks(ByteReader rest, uint32_t bodySize, std::vector<Track>& tracks)
{
    // `rest` is a copy, so the caller's place in the chain does not move.
    const auto header = rest.Take<DaoHeader>();
    if (!header || bodySize < sizeof(DaoHeader) + sizeof(Track))
        return E_FAIL;
    // The test above leaves room for at least one track, so callers may use front() and back(). A
    // body of 82 bytes with tracks of 30 gives (82 - 22) / 30 = 2; if the first track is 1, the
    // last must be 2.
    const size_t count = (bodySize - sizeof(DaoHeader)) / sizeof(Track);
    if (count > Toc::kMostTracks || header->firstTrack + count != header->lastTrack + 1u)
        return E_FAIL;
    while (tracks.size() < count) {
        const auto track = rest.Take<Track>();
        if (!track)
            return E_FAIL;
        tracks.push_back(*track);
    }
    return S_OK;
}

template <class Track>
HRESULT ParseNrgDaoChunk(Disc& disc, ByteReader rest, uint32_t bodySize)
{
    std::vector<Track> tracks;
    RETURN_IF_FAILED(ReadDaoTracks(rest, bodySize, tracks));
    const Track& first = tracks.front();
    // The stored size must agree with the mode, or every sector after the first would be read from
    // the wrong place.
    const auto* mode = std::ranges::find(kTrackModes, first.mode, &TrackMode::code);
    if (mode == kTrackModes.end() || mode->storedSectorSize != first.storedSectorSize)
        return E_FAIL;
    RETURN_IF_FAILED(SetSectorLayout(disc, mode->layout, mode->storedSectorSize));
    disc.dataStart = static_cast<uint32_t>(first.start);
    disc.bytesPerSector = mode->sectorSize;
    disc.audioDisc = mode->layout == SectorLayout::Audio;
    if (disc.audioDisc)
        return BuildNrgAudioToc(disc, tracks);
    // The size still holds the chain's offset here. Taking off the start leaves the bytes of the
    // sectors, and a start beyond the chain would make that wrap.
    if (disc.dataStart > disc.imageSize)
        return E_FAIL;
    disc.imageSize -= disc.dataStart;
    return S_OK;
}

HRESULT ParseChunks(Disc& disc, ByteReader chain)
{
    while (const auto chunk = chain.Take<ChunkHeader>()) {
        const std::string_view id = FieldText(chunk->id);
        if (id == "DAOI")
            return ParseNrgDaoChunk<DaoTrack<Be32>>(disc, chain, chunk->bodySize);
        if (id == "DAOX")
            return ParseNrgDaoChunk<DaoTrack<Be64>>(disc, chain, chunk->bodySize);
        // An unknown chunk is skipped by its size. The end mark, or a body that runs past the
        // chain, stops the walk without an error, and the layout is then detected.
        if (id == "END!" || !chain.Take(chunk->bodySize))
            break;
    }
    return DetectSectorFormat(disc);
}

} // namespace

std::optional<uint64_t> FindNrgChunks(ByteView tail)
{
    // The new form is tried first. Each form is read from the very end of `tail`, so `tail` must
    // end where the file ends.
    const auto offset = ReadFooter<Be64>(tail, "NER5");
    return offset ? offset : ReadFooter<Be32>(tail, "NERO");
}

HRESULT ParseNrgFooter(Disc& disc)
{
    // Keeps the subtraction below from wrapping on a tiny file.
    if (disc.source->Size() < kFooterSize)
        return ERR_IMAGE_NRG_NOT_SUPPORT;
    const uint64_t footerOffset = disc.source->Size() - kFooterSize;
    std::array<uint8_t, kFooterSize> footer{};
    RETURN_IF_FAILED(disc.source->ReadExactAt(footerOffset, footer));
    const auto chainOffset = FindNrgChunks(footer);
    if (!chainOffset)
        return ERR_IMAGE_NRG_NOT_SUPPORT;
    // The chain has to start before the footer or right at it; otherwise its length would wrap.
    if (*chainOffset > footerOffset)
        return E_FAIL;

    disc.imageSize = *chainOffset;
    Bytes chain(std::min(footerOffset - *chainOffset, kLongestChain));
    RETURN_IF_FAILED(disc.source->ReadExactAt(*chainOffset, chain));
    return ParseChunks(disc, ByteReader(chain));
}

} // namespace NISO
