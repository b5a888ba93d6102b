#include "diskimage/vmdk/vmdk_extent.h"

#include "diskimage/disk_image_base.h"

namespace NVMDK {
namespace {

/// The first write to a grain writes all of it. Real grains have 64 KiB.
constexpr uint64_t kLargestGrain = GiB;

} // namespace

std::optional<ByteRange> DescriptorArea(const VmdkSparseHeader& header, uint64_t fileSize)
{
    if (header.descriptorOffset == 0)
        return ByteRange{};
    if (!FitsWithin(header.descriptorOffset, header.descriptorSize, fileSize / kDiskSectorSize))
        return std::nullopt;
    return ByteRange{SectorsToBytes(header.descriptorOffset),
                     std::min(SectorsToBytes(header.descriptorSize), kLargestDescriptor)};
}

VmdkExtent::VmdkExtent(std::shared_ptr<ImageFile> file, uint64_t start, const ExtentLine& line)
    : file_(std::move(file)), range_{start, SectorsToBytes(line.sectors)}, kind_(line.kind),
      flatOffset_(SectorsToBytes(line.fileSector))
{
}

HRESULT VmdkExtent::VmdkOpenExtent()
{
    if (!file_->HoldsWholeSectors())
        return ERR_VMDK_FILE_DAMAGED;
    return kind_ == ExtentKind::Sparse ? VmdkReadSparseHeader() : S_OK;
}

HRESULT VmdkExtent::VmdkReadSparseHeader()
{
    VmdkSparseHeader header{};
    RETURN_IF_FAILED(file_->ReadAt(0, MutableBytesOf(header)));
    RETURN_IF_FAILED(header.CheckMagic());
    if (FieldText(header.lineEnds) != "\n \r\n")
        return ERR_VMDK_FILE_DAMAGED;
    if (header.compressAlgorithm != 0)
        return ERR_VMDK_NOT_SUPPORT_OPTIMIZED;
    if (header.capacity != range_.size / kDiskSectorSize)
        return ERR_VMDK_FILE_NOT_MATCH;
    if (header.gdOffset == VmdkSparseHeader::kDirectoryAtEnd)
        return ERR_VMDK_NOT_SUPPORT_TYPE;
    const auto descriptor = DescriptorArea(header, file_->Size());
    if (!descriptor || header.numGTEsPerGT == 0 || header.grainSize == 0 ||
        header.grainSize > kLargestGrain / kDiskSectorSize)
        return ERR_VMDK_INVALID_HEADER;
    descriptorArea_ = *descriptor;
    metadata_ = {{0, sizeof header}, descriptorArea_};

    BlockLayout layout{.diskSize = range_.size,
                       .blockSize = SectorsToBytes(header.grainSize),
                       .entryCount = DivideRoundingUp(header.capacity, header.grainSize),
                       .absentEntry = kGrainAbsent,
                       .entryUnit = kDiskSectorSize};
    if (header.flags & VmdkSparseHeader::kFlagZeroedGrains)
        layout.zerosEntry = kGrainZeroed;
    RETURN_IF_FAILED(VmdkLoadGrainDirectory(header, header.gdOffset, layout.tableOffset));
    grains_.emplace(*file_, layout);

    // No read needs the redundant tables, so a file whose second directory is missing or wrong does without.
    uint64_t redundant = 0;
    const HRESULT status = VmdkLoadGrainDirectory(header, header.rgdOffset, redundant);
    if (Succeeded(status))
        redundantTableOffset_ = redundant;
    return status == ERR_VMDK_FILE_DAMAGED || status == ERR_VMDK_NOT_SUPPORT_TYPE ? S_OK : status;
}

/// Checks that the tables follow the directory and one another, so that they can be used as one.
HRESULT VmdkExtent::VmdkLoadGrainDirectory(const VmdkSparseHeader& header, uint64_t sector,
                                           uint64_t& tableOffset)
{
    const uint64_t grainCount = DivideRoundingUp(header.capacity, header.grainSize);
    const uint64_t tableCount = DivideRoundingUp(grainCount, header.numGTEsPerGT);
    const uint64_t directorySectors = DivideRoundingUp(tableCount * sizeof(Le32), kDiskSectorSize);
    const uint64_t sectors = directorySectors + DivideRoundingUp(grainCount * sizeof(Le32), kDiskSectorSize);
    if (!FitsWithin(sector, sectors, file_->Size() / kDiskSectorSize))
        return ERR_VMDK_FILE_DAMAGED;
    const ByteRange whole{SectorsToBytes(sector), SectorsToBytes(sectors)};
    if (whole.OverlapsAny(metadata_))
        return ERR_VMDK_FILE_DAMAGED;

    std::vector<Le32> directory(tableCount);
    RETURN_IF_FAILED(file_->ReadAt(whole.offset, MutableBytesOf(directory)));
    tableOffset = SectorsToBytes(sector + directorySectors);
    for (size_t index = 0; index < directory.size(); ++index) {
        if (SectorsToBytes(directory[index]) != tableOffset + index * header.numGTEsPerGT * sizeof(Le32))
            return ERR_VMDK_NOT_SUPPORT_TYPE;
    }
    metadata_.push_back(whole);
    return S_OK;
}

HRESULT VmdkExtent::VmdkLoadGrainTableWindow(ByteRange volume)
{
    if (!grains_ || !volume.Overlaps(range_))
        return S_OK;
    const uint64_t start = std::max(volume.offset, range_.offset);
    return grains_->LoadWindow({start - range_.offset, volume.End() - start});
}

/// In a file that was cut short, the space behind the end still belongs to the grains that were there.
HRESULT VmdkExtent::FindEndOfGrains()
{
    return grains_ ? grains_->GetEndOfBlocks(endOfGrains_) : S_OK;
}

HRESULT VmdkExtent::VmdkReadExtentSectors(uint64_t offset, MutableByteView buffer,
                                          const DiskReader& parent) const
{
    const uint64_t within = offset - range_.offset;
    if (!grains_)
        return file_->ReadAt(flatOffset_ + within, buffer);
    return grains_->Read(within, buffer,
                         [&](uint64_t at, MutableByteView hole) { return parent(range_.offset + at, hole); });
}

HRESULT VmdkExtent::VmdkWriteExtentSectors(uint64_t offset, ByteView data, const DiskReader& parent,
                                           MergeBuffer& merge)
{
    const uint64_t within = offset - range_.offset;
    if (!grains_)
        return file_->WriteAt(flatOffset_ + within, data);

    const DiskReader contents = [&](uint64_t at, MutableByteView buffer) {
        return VmdkReadExtentSectors(range_.offset + at, buffer, parent);
    };
    return grains_->ForEachRun(within, data, [&](const Place& place, uint64_t at, ByteView run) {
        if (place.kind != Place::Stored)
            return VmdkAllocateGrains(at, run, contents, merge);
        if (ByteRange{place.offset, run.size()}.OverlapsAny(metadata_))
            return ERR_VMDK_FILE_DAMAGED;
        return file_->WriteAt(place.offset, run);
    });
}

/// Appends all the grains that the data touches, of which the file holds none.
HRESULT VmdkExtent::VmdkAllocateGrains(uint64_t within, ByteView data, const DiskReader& contents,
                                       MergeBuffer& merge)
{
    const uint64_t grainSize = grains_->Layout().blockSize;
    const uint64_t first = within / grainSize;
    const uint64_t count = DivideRoundingUp(within + data.size(), grainSize) - first;
    const uint64_t target = std::max(file_->Size(), endOfGrains_);
    if (!FitsWithin(target, count * grainSize, SectorsToBytes(kMaxDiskSectors)))
        return StatusOf(SystemError::DiskFull);

    std::vector<uint32_t> entries(count);
    for (size_t index = 0; index < count; ++index)
        entries[index] = static_cast<uint32_t>((target + index * grainSize) / kDiskSectorSize);

    // The entries go last: until they are written, the old contents are still what a reader sees.
    RETURN_IF_FAILED(
        merge.WriteMerged(*file_, target, {first * grainSize, count * grainSize}, contents, within, data));
    RETURN_IF_FAILED(grains_->Store(first, entries));
    return redundantTableOffset_ ? grains_->StoreCopy(*redundantTableOffset_, first, count) : S_OK;
}

} // namespace NVMDK
