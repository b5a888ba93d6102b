/*
 * Keeps a disc's track entries and turns them into the answers to table-of-contents requests.
 * Tracks are added in order, then the lead-out goes into the slot behind the last one, where the
 * check and the full table look for it. The stored entries keep their addresses as times; sector
 * numbers are made only in the answer.
 */
#include "cdimage/toc.h"

#include "frame/endian.h"

#include <algorithm>

namespace NISO {
namespace {

using Address = decltype(TRACK_DATA::Address);

Address AddressOf(Msf time)
{
    return {0, time.minute, time.second, time.frame};
}

Address ToSectorNumber(Address time)
{
    // The time 00:03:00 is 225 frames, so sector 75, stored with its highest byte first as 0, 0,
    // 0, 75.
    return std::bit_cast<Address>(Be32(Msf{time[1], time[2], time[3]}.Frames() - kPregapFrames));
}

void SetEntry(TRACK_DATA& entry, uint8_t adrControl, uint32_t number, Address address)
{
    entry.Adr = adrControl >> 4;
    entry.Control = adrControl & 0x0F;
    entry.TrackNumber = static_cast<uint8_t>(number);
    entry.Address = address;
}

/// The `Length` of an answer: its entries, and the two numbers before them.
std::array<uint8_t, 2> LengthOf(uint32_t entries)
{
    // The field does not count its own two bytes.
    return std::bit_cast<std::array<uint8_t, 2>>(
        Be16(static_cast<uint16_t>(2 + entries * sizeof(TRACK_DATA))));
}

} // namespace

HRESULT StatusOfTrack(HRESULT family, uint32_t index)
{
    // Tracks are numbered from 1: index 4 puts 5 into the low byte, which must be zero in
    // `family`.
    return static_cast<HRESULT>(static_cast<uint32_t>(family) | (index + 1));
}

void Toc::AddTrackEntry(Msf start, uint8_t adrControl)
{
    // Takes the slot that a lead-out would occupy, so one set earlier would be overwritten.
    SetEntry(entries_[trackCount_], adrControl, trackCount_ + 1, AddressOf(start));
    ++trackCount_;
}

void Toc::SetLeadOut(Msf start, uint8_t adrControl)
{
    // The count stays as it is, which is why the array has one slot more than `kMostTracks`.
    SetEntry(entries_[trackCount_], adrControl, TRACK_DATA::kLeadOut, AddressOf(start));
}

Msf Toc::StartOf(uint32_t index) const
{
    const Address& address = entries_[index].Address;
    return Msf{address[1], address[2], address[3]};
}

HRESULT Toc::CheckTrackStarts() const
{
    for (uint32_t index = 0; index < trackCount_; ++index) {
        const uint32_t start = StartOf(index).Frames();
        // Two tracks may share a start; only a step backwards is refused.
        if (index != 0 && start < StartOf(index - 1).Frames())
            return StatusOfTrack(ERR_IMAGE_CUE_TRACK_BACKWARDS, index);
        if (start > StartOf(trackCount_).Frames())
            return StatusOfTrack(ERR_IMAGE_CUE_TRACK_PAST_END, index);
    }
    return S_OK;
}

void Toc::SetTocHeader(CDROM_TOC& out) const
{
    out.Length = LengthOf(trackCount_ + 1);
    out.FirstTrack = 1;
    // Without tracks the header still names track 1, to match the single entry that
    // `BuildTocForRequest` writes.
    out.LastTrack = static_cast<uint8_t>(std::max(trackCount_, 1u));
}

void Toc::BuildTocForRequest(bool msf, CDROM_TOC& out) const
{
    SetTocHeader(out);
    if (trackCount_ == 0) {
        SetEntry(out.TrackData[0], kDataTrack, 1, {});
        return;
    }
    std::copy_n(entries_.begin(), trackCount_ + 1, out.TrackData.begin());
    if (msf)
        return;
    // The first track is reported at sector 0 whatever its time. The loop then runs up to and
    // including `trackCount_`, to convert the lead-out too.
    out.TrackData[0].Address = {};
    for (uint32_t index = 1; index <= trackCount_; ++index)
        out.TrackData[index].Address = ToSectorNumber(entries_[index].Address);
}

void Toc::BuildSessionData(bool msf, CDROM_TOC_SESSION_DATA& out) const
{
    out = {LengthOf(1), 1, 1, {entries_[0]}};
    TRACK_DATA& first = out.TrackData[0];
    // An address of all zeros stays zero below, since taking the pregap from it would wrap around.
    if (trackCount_ == 0)
        SetEntry(first, kDataTrack, 1, {});
    else if (!msf && first.Address != Address{})
        first.Address = ToSectorNumber(first.Address);
}

} // namespace NISO
