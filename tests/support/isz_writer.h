// Makes ISZ images. The packing and the cipher are zlib's, bzip2's and OpenSSL's.
#pragma once

#include "support/files.h"
#include "tarvolo/records.h"

namespace NTest {

enum class IszPacking : uint8_t { Stored = 0x40, Zlib = 0x80, Bzip2 = 0xC0 };

struct IszOptions {
    /// Used in turn. A chunk of zeros is never stored. With none, the image has no tables.
    std::vector<IszPacking> packings = {IszPacking::Zlib};
    uint16_t sectorSize = kCookedSectorSize;
    uint32_t sectorsPerChunk = 8;
    uint8_t passwordKind = 0; ///< 2, 3 and 4 encipher with keys of 128, 192 and 256 bits.
    std::string password;
    uint32_t segmentSize = 0; ///< Not 0 to split it into "x.isz", "x.i01" and so on.
};

/// The header is this long. In an image that is not split, the chunk table follows.
inline constexpr size_t kIszHeaderSize = 48;

/// Returns the path.
Path WriteIsz(const Path& path, ByteView storedSectors, const IszOptions& options = {});

} // namespace NTest
