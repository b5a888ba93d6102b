/*
 * Sorts the extents by offset, so that comparing each with the end of the one before finds any
 * overlap.
 */
#include "diskimage/dvt/layout.h"

#include "frame/bytes.h"

namespace NDVT {

bool LieApartInFile(std::vector<ByteRange> extents, uint64_t fileSize)
{
    std::ranges::sort(extents, {}, &ByteRange::offset);
    uint64_t end = 0;
    for (const auto [offset, size] : extents) {
        // Extents that only touch pass, as {0, 512} and {512, 512} do.
        if (offset < end || !FitsWithin(offset, size, fileSize))
            return false;
        end = offset + size;
    }
    return true;
}

} // namespace NDVT
