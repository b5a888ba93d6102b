#pragma once

#include "cdimage/isowriter/records.h"

namespace NISO {

inline constexpr uint32_t kLongestVolumeLabel = 16;

/// The three sectors that describe an image, in their order. The layout fills in sizes and places.
struct VolumeDescriptorSet {
    explicit VolumeDescriptorSet(FILETIME created);

    void SetVolumeLabel(StringView label);
    VolumeDescriptor& Of(Hierarchy hierarchy) { return hierarchy == Hierarchy::Iso ? primary : joliet; }

    VolumeDescriptor primary;
    VolumeDescriptor joliet;
    VolumeDescriptor terminator;
};

} // namespace NISO
