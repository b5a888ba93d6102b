// The header of a VDI file, in its two layouts. Every number is little-endian.
#pragma once

#include "frame/endian.h"
#include "tarvolo/types.h"

namespace NVDI {

inline constexpr GUID kNoUuid{};

struct VdiPreamble {
    static constexpr uint32_t kSignature = 0xBEDA107F;

    std::array<char, 64> information;
    Le32 signature;
    Le16 versionMinor;
    Le16 versionMajor;
};
static_assert(sizeof(VdiPreamble) == 72);

struct VdiGeometry {
    Le32 cylinders;
    Le32 heads;
    Le32 sectors;
    Le32 sectorSize;
};

/// Version 0.2. The block map follows it directly, and the blocks follow the map.
struct VdiHeaderV0 {
    VdiPreamble preamble;
    Le32 imageType;
    Le32 flags;
    std::array<char, 256> comment;
    VdiGeometry legacyGeometry;
    Le64 diskSize;
    Le32 blockSize;
    Le32 blockCount;
    Le32 allocatedBlocks;
    GUID uuid;
    GUID modificationUuid;
    GUID parentUuid;
};
static_assert(sizeof(VdiHeaderV0) == 420);

/// Every version 1.x.
struct VdiHeaderV1 {
    VdiPreamble preamble;
    Le32 headerSize; ///< Without the preamble.
    Le32 imageType;
    Le32 flags;
    std::array<char, 256> comment;
    Le32 mapOffset;
    Le32 dataOffset;
    VdiGeometry legacyGeometry;
    Le32 reserved;
    Le64 diskSize;
    Le32 blockSize;
    Le32 blockExtra; ///< Bytes in front of each block's data.
    Le32 blockCount;
    Le32 allocatedBlocks;
    GUID uuid;
    GUID modificationUuid;
    GUID parentUuid;
    GUID parentModificationUuid;
    VdiGeometry lchsGeometry;
};
static_assert(sizeof(VdiHeaderV1) == 472);

/// Entries of the block map. Any other is the number of the slot that holds the block.
inline constexpr uint32_t kBlockFree = 0xFFFFFFFF;
inline constexpr uint32_t kBlockZero = 0xFFFFFFFE;

} // namespace NVDI
