#include "cdimage/isowriter/volume_descriptors.h"

namespace NISO {
namespace {

constexpr StringView kPublisher = u"Tarvolo software";
constexpr IsoText<32> kJolietLevel3{'%', '/', 'E'};

/// As many whole characters as fit. The rest is blank in the primary descriptor, and zeros in the other.
void SetText(MutableByteView field, StringView text, Hierarchy hierarchy)
{
    while (EncodeIsoText(text, hierarchy).size() > field.size())
        text.remove_suffix(1);
    std::ranges::fill(field, hierarchy == Hierarchy::Iso ? ' ' : 0);
    std::ranges::copy(EncodeIsoText(text, hierarchy), field.begin());
}

VolumeDescriptor BlankDescriptor(VolumeDescriptor::Type type)
{
    return {.type = type, .magic = {'C', 'D', '0', '0', '1'}, .version = 1};
}

VolumeDescriptor NewDescriptor(VolumeDescriptor::Type type, Hierarchy hierarchy, FILETIME created)
{
    VolumeDescriptor descriptor = BlankDescriptor(type);
    descriptor.volumeSetSize = 1;
    descriptor.volumeNumber = 1;
    descriptor.blockSize = kCookedSectorSize;
    descriptor.creationDate = descriptor.modificationDate = FileTimeToVolumeDate(created);
    descriptor.fileStructureVersion = 1;

    SetText(descriptor.systemId, {}, hierarchy);
    SetText(descriptor.volumeId, {}, hierarchy);
    SetText(descriptor.volumeSetId, {}, hierarchy);
    SetText(descriptor.publisherId, kPublisher, hierarchy);
    SetText(descriptor.preparerId, kPublisher, hierarchy);
    SetText(descriptor.applicationId, {}, hierarchy);
    for (auto* fileId :
         {&descriptor.copyrightFileId, &descriptor.abstractFileId, &descriptor.bibliographyFileId})
        fileId->fill(' ');
    return descriptor;
}

} // namespace

VolumeDescriptorSet::VolumeDescriptorSet(FILETIME created)
    : primary(NewDescriptor(VolumeDescriptor::kPrimary, Hierarchy::Iso, created)),
      joliet(NewDescriptor(VolumeDescriptor::kSupplementary, Hierarchy::Joliet, created)),
      terminator(BlankDescriptor(VolumeDescriptor::kTerminator))
{
    joliet.escapeSequences = kJolietLevel3;
}

void VolumeDescriptorSet::SetVolumeLabel(StringView label)
{
    SetText(primary.volumeId, label, Hierarchy::Iso);
    SetText(joliet.volumeId, label, Hierarchy::Joliet);
}

} // namespace NISO
