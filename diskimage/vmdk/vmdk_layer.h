// One disk of a VMDK's chain of snapshots: what one descriptor says, and the extents that it names.
#pragma once

#include "diskimage/vmdk/vmdk_extent.h"

namespace NVMDK {

struct VmdkLayer {
    uint64_t Size() const { return extents.empty() ? 0 : extents.back().Range().End(); }

    /// Reads the first `done` bytes of a request, or answers VMDK_NOT_ALLOCATED for them. What lies beyond
    /// the layer's end reads as zeros.
    HRESULT VmdkLayerRead(uint64_t offset, MutableByteView buffer, size_t& done) const;
    /// Takes a request inside the layer. `disk` reads the whole chain.
    HRESULT VmdkLayerWrite(uint64_t offset, ByteView data, const DiskReader& disk, MergeBuffer& merge);

    HRESULT VmdkLayerLoadGrainWindows(ByteRange volume, size_t tablePages);
    HRESULT VmdkReopenExtentsReadOnly();

    HRESULT VmdkRewriteCidInFile(uint32_t newCid) const;
    HRESULT VmdkRewriteCidEmbedded(uint32_t newCid) const;

    std::vector<VmdkExtent> extents; ///< In the order of the disk.
    bool readOnly = false;
    String descriptorPath; ///< Empty when the descriptor is embedded in the first extent.
    uint32_t cid = 0;
    uint32_t parentCid = 0;
    std::optional<ExtentKind> extentKind; ///< What its create type allows.
};

} // namespace NVMDK
