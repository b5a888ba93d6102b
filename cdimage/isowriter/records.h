// The records of ISO 9660.
#pragma once

#include "frame/bytes.h"
#include "frame/endian.h"
#include "tarvolo/records.h"

namespace NISO {

/// A number that is stored twice, once in each byte order.
template <class T>
class BothEndian {
public:
    BothEndian() = default;
    constexpr BothEndian(T value) : little_(value), big_(value) {}

private:
    Endian<T, std::endian::little> little_;
    Endian<T, std::endian::big> big_;
};

/// Local time, with its offset from Greenwich in quarter hours.
struct RecordingDate {
    uint8_t yearsSince1900;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    int8_t offset;
};
static_assert(sizeof(RecordingDate) == 7);

/// The name follows, and a zero byte where that makes the length even.
struct DirectoryRecord {
    static constexpr uint8_t kDirectory = 2; ///< A bit of `flags`.

    uint8_t length;
    uint8_t attributeLength;
    BothEndian<uint32_t> extent;
    BothEndian<uint32_t> size;
    RecordingDate date;
    uint8_t flags;
    uint8_t unitSize;
    uint8_t interleaveGap;
    BothEndian<uint16_t> volumeNumber;
    uint8_t nameLength;
};
static_assert(sizeof(DirectoryRecord) == 33);

/// Of a little-endian path table. The name follows as it does a `DirectoryRecord`.
struct PathTableRecord {
    uint8_t nameLength;
    uint8_t attributeLength;
    Le32 extent;
    Le16 parentNumber;
};
static_assert(sizeof(PathTableRecord) == 8);

template <size_t kSize>
using IsoText = std::array<uint8_t, kSize>;

/// Sixteen digits from the year to the hundredths of a second, then the offset from Greenwich.
using VolumeDate = IsoText<17>;

struct VolumeDescriptor {
    enum Type : uint8_t { kPrimary = 1, kSupplementary = 2, kTerminator = 255 };

    Type type;
    std::array<char, 5> magic;
    uint8_t version;
    uint8_t flags;
    IsoText<32> systemId;
    IsoText<32> volumeId;
    std::array<uint8_t, 8> unused;
    BothEndian<uint32_t> volumeSectors;
    IsoText<32> escapeSequences;
    BothEndian<uint16_t> volumeSetSize;
    BothEndian<uint16_t> volumeNumber;
    BothEndian<uint16_t> blockSize;
    BothEndian<uint32_t> pathTableSize;
    Le32 pathTable;
    Le32 optionalPathTable;
    Be32 bigEndianPathTable;
    Be32 optionalBigEndianPathTable;
    std::array<uint8_t, sizeof(DirectoryRecord) + 1> rootRecord;
    IsoText<128> volumeSetId;
    IsoText<128> publisherId;
    IsoText<128> preparerId;
    IsoText<128> applicationId;
    IsoText<37> copyrightFileId;
    IsoText<37> abstractFileId;
    IsoText<37> bibliographyFileId;
    VolumeDate creationDate;
    VolumeDate modificationDate;
    VolumeDate expirationDate;
    VolumeDate effectiveDate;
    uint8_t fileStructureVersion;
    std::array<uint8_t, 1166> reserved;
};
static_assert(sizeof(VolumeDescriptor) == kCookedSectorSize);

/// An image has two trees of directories, which differ in their names and share the data of the files.
enum class Hierarchy { Iso, Joliet };

/// In the ANSI code page for the one, in big-endian UTF-16 for the other.
Bytes EncodeIsoText(StringView text, Hierarchy hierarchy);

RecordingDate FileTimeToIsoDate(FILETIME time);
VolumeDate FileTimeToVolumeDate(FILETIME time);

} // namespace NISO
