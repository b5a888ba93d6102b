// Where the sectors of the disk lie in the file: in runs (version 0) or in blocks (versions 1 and 2).
#pragma once

#include "diskimage/disk_image_base.h"
#include "diskimage/image_file.h"

#include <vector>

namespace NDVT {

/// The most that is enciphered or moved at a time, whatever sizes a file claims.
inline constexpr uint64_t kPieceSize = 512 * KiB;

/// The tables count the file's sectors in 32 bits, and keep the highest number for "none".
inline constexpr uint64_t kLargestFile = SectorsToBytes(~uint32_t{0});

/// It borrows the file and the means of reaching it, and serves one call at a time. Offsets and sizes are
/// whole sectors. A write that fails, or is cut short, leaves every sector outside it as it was.
class DvtLayout {
public:
    DvtLayout(const NPlatform::File& file, CDiskImageIOBase& io) : file_(file), io_(io) {}
    virtual ~DvtLayout() = default;

    virtual HRESULT Read(uint32_t sector, MutableByteView buffer) = 0;
    virtual HRESULT Write(uint32_t sector, ByteView data) = 0;

protected:
    const NPlatform::File& file_;
    CDiskImageIOBase& io_;
};

/// Whether the header, the table and the blocks or runs all lie in the file and apart. If not, writing to
/// one, or to the file's end, would spoil another.
bool LieApartInFile(std::vector<ByteRange> extents, uint64_t fileSize);

} // namespace NDVT
