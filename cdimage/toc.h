// A disc's addresses and its table of contents.
#pragma once

#include "tarvolo/records.h"
#include "tarvolo/status.h"

namespace NISO {

inline constexpr uint32_t kFramesPerSecond = 75;
inline constexpr uint32_t kSecondsPerMinute = 60;
inline constexpr uint32_t kFramesPerMinute = kSecondsPerMinute * kFramesPerSecond;
/// The two seconds of a disc's time that come before sector 0.
inline constexpr uint32_t kPregapFrames = 150;

/// A time on the disc. A frame is as long as a sector.
struct Msf {
    uint8_t minute;
    uint8_t second;
    uint8_t frame;

    static constexpr Msf OfFrames(uint64_t frames)
    {
        return {static_cast<uint8_t>(frames / kFramesPerMinute),
                static_cast<uint8_t>(frames / kFramesPerSecond % kSecondsPerMinute),
                static_cast<uint8_t>(frames % kFramesPerSecond)};
    }
    static constexpr Msf OfSector(uint64_t sector) { return OfFrames(sector + kPregapFrames); }

    constexpr uint32_t Frames() const
    {
        return minute * kFramesPerMinute + second * kFramesPerSecond + frame;
    }
};

/// A status of `ERR_IMAGE_CUE_TRACK_BACKWARDS` or `ERR_IMAGE_CUE_TRACK_PAST_END`, which name the track in
/// their low byte, for the track of that index.
HRESULT StatusOfTrack(HRESULT family, uint32_t index);

/// Without tracks it answers as a disc of one data track that has no lead-out.
class Toc {
public:
    static constexpr uint32_t kMostTracks = 99;
    /// Values of an entry's byte that holds `Adr` above `Control`.
    static constexpr uint8_t kAudioTrack = 0x10;
    static constexpr uint8_t kDataTrack = kAudioTrack | TRACK_DATA::kDataTrack;

    uint32_t TrackCount() const { return trackCount_; }
    /// Of a track, or of the lead-out at `TrackCount()`.
    Msf StartOf(uint32_t index) const;

    /// Adds the next track. The caller sees to it that there are no more than `kMostTracks`.
    void AddTrackEntry(Msf start, uint8_t adrControl = kAudioTrack);
    /// Comes after the last track has been added.
    void SetLeadOut(Msf start, uint8_t adrControl = kAudioTrack);

    /// Of tracks that a sheet has placed, once the lead-out is set: the first that starts before the one
    /// before it, or past the lead-out, as the status that names it.
    HRESULT CheckTrackStarts() const;

    /// Writes the header and the entries, with times or with sector numbers. The rest of `out` is left alone.
    void BuildTocForRequest(bool msf, CDROM_TOC& out) const;
    void BuildSessionData(bool msf, CDROM_TOC_SESSION_DATA& out) const;

private:
    void SetTocHeader(CDROM_TOC& out) const;

    std::array<TRACK_DATA, kMostTracks + 1> entries_{};
    uint32_t trackCount_ = 0;
};

} // namespace NISO
