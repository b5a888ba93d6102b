// An image is, in sectors of 2048 bytes: 16 of zeros, the three volume descriptors, the ISO and the Joliet
// path table, the ISO directories level by level, the Joliet directories likewise, and the data of the files.
//
// Earlier sectors point at later ones, so the layout runs twice. The counting pass only learns where
// everything goes; the writing pass can then write the file from front to back.
#pragma once

#include "cdimage/isowriter/node_tree.h"
#include "cdimage/isowriter/output_writer.h"
#include "cdimage/isowriter/volume_descriptors.h"

namespace NISO {

/// The tree, with its names and dates prepared, and the descriptors must outlive it.
class IsoLayoutContext {
public:
    IsoLayoutContext(IsoNodeTree& tree, VolumeDescriptorSet& descriptors);

    /// E_FAIL when there are more sectors than an image can number.
    HRESULT CountSectors();
    HRESULT Write(IsoOutputWriter& writer);

private:
    HRESULT WriteIsoPass();
    HRESULT WriteSystemArea();
    void SetVolumeSpaceAndRoots();
    HRESULT WriteDescriptorSectors();
    HRESULT WriteIsoPathTable();
    HRESULT WriteJolietPathTable();
    HRESULT LayoutDirectories(Hierarchy hierarchy);
    HRESULT WriteFileData();

    Bytes PlacePathTable(Hierarchy hierarchy);
    HRESULT Emit(ByteView sectors);

    IsoTreeEntry& root_;
    VolumeDescriptorSet& descriptors_;
    std::vector<IsoTreeEntry*> directories_; ///< Level by level.
    IsoOutputWriter* writer_ = nullptr;      ///< None in the counting pass.
    uint64_t currentLba_ = 0;
    uint32_t totalSectors_ = 0;
};

} // namespace NISO
