// What a VDI's header says, whichever its layout.
#pragma once

#include "diskimage/block_table.h"
#include "diskimage/vdi/vdi_format.h"

namespace NVDI {

/// An image as it was at one time. A UUID that is all zeros stands for any.
struct VdiIdentity {
    GUID uuid{};
    GUID modificationUuid{};
};

struct VdiHeader {
    BlockLayout layout;
    uint32_t allocatedBlocks = 0;
    VdiIdentity identity;
    VdiIdentity parent;
    bool isVersion0 = false;

    uint64_t AllocatedBlocksOffset() const;
    uint64_t ModificationUuidOffset() const;
};

/// Reads and checks the header of a file that must be the `expected` image.
HRESULT VdiReadHeader(ImageFile& file, const VdiIdentity& expected, VdiHeader& header);

} // namespace NVDI
