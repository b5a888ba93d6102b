// The records of a VHD. Every number is big-endian.
#pragma once

#include "frame/bytes.h"
#include "frame/endian.h"

#include <numeric>

namespace NVHD {

/// The last 512 bytes of a VHD; a dynamic disk keeps a copy at offset 0.
struct VhdFooter {
    static constexpr std::string_view kCookie = "conectix";
    static constexpr uint32_t kVersion = 0x00010000;
    enum DiskType : uint32_t { kFixed = 2, kDynamic = 3, kDifferencing = 4 };

    std::array<char, 8> cookie;
    Be32 features;
    Be32 version;
    Be64 dataOffset; ///< Of the dynamic header.
    Be32 timeStamp;
    std::array<char, 4> creatorApplication;
    Be32 creatorVersion;
    Be32 creatorHost;
    Be64 originalSize;
    Be64 currentSize;
    Be32 geometry;
    Be32 diskType;
    Be32 checksum;
    std::array<uint8_t, 16> uniqueId;
    uint8_t savedState;
    std::array<uint8_t, 427> reserved;
};
static_assert(sizeof(VhdFooter) == 512);

struct VhdDynamicHeader {
    std::array<char, 8> cookie;
    Be64 dataOffset;
    Be64 tableOffset;
    Be32 version;
    Be32 maxTableEntries;
    Be32 blockSize;
    Be32 checksum;
    std::array<uint8_t, 984> parent; ///< Of a differencing disk.
};
static_assert(sizeof(VhdDynamicHeader) == 1024);

inline constexpr StringView kVhdExtension = u".vhd";
inline constexpr uint32_t kUsualBlockSize = 2 * MiB;

inline uint32_t VhdFooterChecksum(VhdFooter footer)
{
    footer.checksum = 0;
    const ByteView bytes = BytesOf(footer);
    return ~std::accumulate(bytes.begin(), bytes.end(), uint32_t{0});
}

inline bool VhdFooterChecksumOk(const VhdFooter& footer)
{
    return footer.checksum == VhdFooterChecksum(footer);
}

} // namespace NVHD
