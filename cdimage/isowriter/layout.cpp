#include "cdimage/isowriter/layout.h"

#include "cdimage/isowriter/tree_walk.h"
#include "frame/blocks.h"

namespace NISO {
namespace {

constexpr size_t kSystemAreaSize = 16 * kCookedSectorSize;
constexpr std::array<uint8_t, 1> kNameOfSelf{0};
constexpr std::array<uint8_t, 1> kNameOfParent{1};

/// Whole sectors of records, of which none reaches the end of its sector.
class SectorBuffer {
public:
    void GrowByteBuffer(ByteView record)
    {
        if (used_ + record.size() >= sectors_.size()) {
            used_ = sectors_.size();
            sectors_.resize(used_ + kCookedSectorSize);
        }
        std::ranges::copy(record, &sectors_[used_]);
        used_ += record.size();
    }

    ByteView Sectors() const { return sectors_; }

private:
    Bytes sectors_;
    size_t used_ = 0;
};

constexpr size_t NamedSize(size_t headerSize, ByteView name)
{
    return RoundUp(headerSize + name.size(), 2);
}

template <Record Header>
Bytes WithName(Header header, ByteView name)
{
    header.nameLength = static_cast<uint8_t>(name.size());
    Bytes record(NamedSize(sizeof header, name));
    std::ranges::copy(name, std::ranges::copy(BytesOf(header), record.begin()).out);
    return record;
}

Bytes DirectoryRecordOf(IsoNode& node, ByteView name, Hierarchy hierarchy)
{
    const IsoExtent extent = node.ExtentIn(hierarchy);
    return WithName(DirectoryRecord{.length = static_cast<uint8_t>(NamedSize(sizeof(DirectoryRecord), name)),
                                    .extent = extent.sector,
                                    .size = extent.size,
                                    .date = node.recordingDate,
                                    .flags = node.isDirectory ? DirectoryRecord::kDirectory : uint8_t{0},
                                    .volumeNumber = 1},
                    name);
}

SectorBuffer WriteDirectoryRecords(IsoTreeEntry& directory, Hierarchy hierarchy)
{
    SectorBuffer records;
    records.GrowByteBuffer(DirectoryRecordOf(directory.node, kNameOfSelf, hierarchy));
    records.GrowByteBuffer(DirectoryRecordOf(directory.parent->node, kNameOfParent, hierarchy));
    for (IsoTreeEntry* child : directory.children) {
        const Bytes name = EncodeIsoText(child->node.NameIn(hierarchy), hierarchy);
        records.GrowByteBuffer(DirectoryRecordOf(child->node, name, hierarchy));
    }
    return records;
}

std::vector<IsoTreeEntry*> DirectoriesByLevel(IsoTreeEntry& root)
{
    std::vector<IsoTreeEntry*> directories{&root};
    for (size_t next = 0; next < directories.size(); ++next)
        for (IsoTreeEntry* child : directories[next]->children)
            if (child->node.isDirectory)
                directories.push_back(child);
    return directories;
}

} // namespace

IsoLayoutContext::IsoLayoutContext(IsoNodeTree& tree, VolumeDescriptorSet& descriptors)
    : root_(tree.Root()), descriptors_(descriptors), directories_(DirectoriesByLevel(root_))
{
}

HRESULT IsoLayoutContext::CountSectors()
{
    uint32_t number = 0;
    for (IsoTreeEntry* directory : directories_)
        directory->node.directoryNumber = ++number;

    RETURN_IF_FAILED(WriteIsoPass());
    if (!std::in_range<uint32_t>(currentLba_))
        return E_FAIL;
    totalSectors_ = static_cast<uint32_t>(currentLba_);
    return S_OK;
}

HRESULT IsoLayoutContext::Write(IsoOutputWriter& writer)
{
    writer_ = &writer;
    return WriteIsoPass();
}

HRESULT IsoLayoutContext::WriteIsoPass()
{
    currentLba_ = 0;
    RETURN_IF_FAILED(WriteSystemArea());
    SetVolumeSpaceAndRoots();
    RETURN_IF_FAILED(WriteDescriptorSectors());
    RETURN_IF_FAILED(WriteIsoPathTable());
    RETURN_IF_FAILED(WriteJolietPathTable());
    RETURN_IF_FAILED(LayoutDirectories(Hierarchy::Iso));
    RETURN_IF_FAILED(LayoutDirectories(Hierarchy::Joliet));
    return WriteFileData();
}

HRESULT IsoLayoutContext::WriteSystemArea()
{
    return Emit(Bytes(kSystemAreaSize));
}

void IsoLayoutContext::SetVolumeSpaceAndRoots()
{
    for (const Hierarchy hierarchy : {Hierarchy::Iso, Hierarchy::Joliet}) {
        VolumeDescriptor& descriptor = descriptors_.Of(hierarchy);
        descriptor.volumeSectors = totalSectors_;
        std::ranges::copy(DirectoryRecordOf(root_.node, kNameOfSelf, hierarchy),
                          descriptor.rootRecord.begin());
    }
}

HRESULT IsoLayoutContext::WriteDescriptorSectors()
{
    return Emit(BytesOf(descriptors_));
}

HRESULT IsoLayoutContext::WriteIsoPathTable()
{
    Bytes table = PlacePathTable(Hierarchy::Iso);
    descriptors_.primary.optionalPathTable = descriptors_.primary.pathTable;
    table.resize(RoundUp(table.size(), kCookedSectorSize));
    return Emit(table);
}

HRESULT IsoLayoutContext::WriteJolietPathTable()
{
    // This one always ends in at least one spare byte.
    Bytes table = PlacePathTable(Hierarchy::Joliet);
    table.resize(RoundUp(table.size() + 1, kCookedSectorSize));
    return Emit(table);
}

/// Makes the table, and notes in its descriptor that it begins at the next sector.
Bytes IsoLayoutContext::PlacePathTable(Hierarchy hierarchy)
{
    constexpr StringView kRootName{u"\0", 1};
    Bytes table;
    for (IsoTreeEntry* directory : directories_) {
        const StringView name = directory == &root_ ? kRootName : directory->node.NameIn(hierarchy);
        // A path table numbers parents in 16 bits, so a greater number keeps its low ones, as other writers
        // do. Readers find directories through their records.
        const PathTableRecord record{.extent = directory->node.ExtentIn(hierarchy).sector,
                                     .parentNumber =
                                         static_cast<uint16_t>(directory->parent->node.directoryNumber)};
        Append(table, WithName(record, EncodeIsoText(name, hierarchy)));
    }
    VolumeDescriptor& descriptor = descriptors_.Of(hierarchy);
    descriptor.pathTable = static_cast<uint32_t>(currentLba_);
    descriptor.pathTableSize = static_cast<uint32_t>(table.size());
    return table;
}

HRESULT IsoLayoutContext::LayoutDirectories(Hierarchy hierarchy)
{
    for (IsoTreeEntry* directory : directories_) {
        const SectorBuffer records = WriteDirectoryRecords(*directory, hierarchy);
        directory->node.ExtentIn(hierarchy) = {static_cast<uint32_t>(currentLba_),
                                               static_cast<uint32_t>(records.Sectors().size())};
        RETURN_IF_FAILED(Emit(records.Sectors()));
    }
    return S_OK;
}

HRESULT IsoLayoutContext::WriteFileData()
{
    for (IsoTreeEntry* entry : DepthFirstBelow(root_)) {
        IsoNode& node = entry->node;
        if (node.isDirectory || node.isoExtent.size == 0)
            continue;
        const uint64_t sectorCount = DivideRoundingUp(node.isoExtent.size, kCookedSectorSize);
        node.isoExtent.sector = static_cast<uint32_t>(currentLba_);
        currentLba_ += sectorCount;
        if (writer_)
            RETURN_IF_FAILED(writer_->CopyItemData(node.itemIndex, node.isoExtent.size));
    }
    return S_OK;
}

HRESULT IsoLayoutContext::Emit(ByteView sectors)
{
    currentLba_ += sectors.size() / kCookedSectorSize;
    return writer_ ? writer_->WriteSectors(sectors) : S_OK;
}

} // namespace NISO
