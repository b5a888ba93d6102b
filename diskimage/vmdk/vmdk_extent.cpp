/*
 * Reads and writes one extent of a layer. A flat extent is a plain stretch of its file; a sparse
 * one finds its grains through a table, and `grains_` has a value only for that kind, which is how
 * the methods tell them apart. Callers pass offsets on the layer's disk, and these are made
 * relative to `range_` first. Opening checks the header and collects in `metadata_` the areas that
 * no grain may touch, which CheckGrains uses later. A write to a grain that is not stored appends
 * whole grains and only then enters them in the tables.
 */
#include "diskimage/vmdk/vmdk_extent.h"

#include "diskimage/disk_image_base.h"

namespace NVMDK {
namespace {

/// The first write to a grain writes all of it. Real grains have 64 KiB.
constexpr uint64_t kLargestGrain = GiB;
/// Until the volume is chosen, while its partitions are looked for.
constexpr size_t kCachedTablePages = 16;

} // namespace

std::optional<ByteRange> DescriptorArea(const VmdkSparseHeader& header, uint64_t fileSize)
{
    if (header.descriptorOffset == 0)
        return ByteRange{};
    // Compared in sectors, so that the conversion to bytes below only ever sees values that lie
    // within the file.
    if (!FitsWithin(header.descriptorOffset, header.descriptorSize, fileSize / kDiskSectorSize))
        return std::nullopt;
    return ByteRange{SectorsToBytes(header.descriptorOffset),
                     std::min(SectorsToBytes(header.descriptorSize), kLargestDescriptor)};
}

// Touches no file. VmdkOpenExtent must succeed before anything is read, or a sparse extent would
// be taken for a flat one.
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
    // A copy made in text mode alters line ends, and with them these characters; the rest of the
    // file is then not to be relied on.
    if (FieldText(header.lineEnds) != "\n \r\n")
        return ERR_VMDK_FILE_DAMAGED;
    if (header.compressAlgorithm != 0)
        return ERR_VMDK_NOT_SUPPORT_OPTIMIZED;
    // The size in the descriptor line and the one in the file must agree, as the tables are
    // measured by the header and the reads by the line.
    if (header.capacity != range_.size / kDiskSectorSize)
        return ERR_VMDK_FILE_NOT_MATCH;
    if (header.gdOffset == VmdkSparseHeader::kDirectoryAtEnd)
        return ERR_VMDK_NOT_SUPPORT_TYPE;
    const auto descriptor = DescriptorArea(header, file_->Size());
    // Both zeros would become divisors further down.
    if (!descriptor || header.numGTEsPerGT == 0 || header.grainSize == 0 ||
        header.grainSize > kLargestGrain / kDiskSectorSize)
        return ERR_VMDK_INVALID_HEADER;
    descriptorArea_ = *descriptor;
    // Limited twice: in sectors, so that the conversion cannot overflow, and then to the file, so
    // that the first grain never lies beyond its end.
    firstGrain_ =
        std::min(SectorsToBytes(std::min<uint64_t>(header.overHead, kMaxDiskSectors)), file_->Size());
    // Must be set before the directories are loaded, since each is checked against this list and
    // then joins it.
    metadata_ = {{0, sizeof header}, descriptorArea_};

    // The last grain may be partial: 1000 sectors in grains of 128 make 8 entries, the last of
    // which covers only 104 sectors.
    BlockLayout layout{.diskSize = range_.size,
                       .blockSize = SectorsToBytes(header.grainSize),
                       .entryCount = DivideRoundingUp(header.capacity, header.grainSize),
                       .absentEntry = kGrainAbsent,
                       .entryUnit = kDiskSectorSize,
                       .cachedPages = kCachedTablePages};
    // Only this flag gives the entry its special meaning; without it, the layout knows of no
    // grains of zeros.
    if (header.flags & VmdkSparseHeader::kFlagZeroedGrains)
        layout.zerosEntry = kGrainZeroed;
    // Fills in the table's offset, which the layout needs before `grains_` is made from it.
    RETURN_IF_FAILED(VmdkLoadGrainDirectory(header, header.gdOffset, layout.tableOffset));
    grains_.emplace(*file_, layout);

    // No read needs the redundant tables, so a file whose second directory is missing or wrong does without.
    uint64_t redundant = 0;
    const HRESULT status = VmdkLoadGrainDirectory(header, header.rgdOffset, redundant);
    if (Succeeded(status))
        redundantTableOffset_ = redundant;
    // Only these two outcomes mean doing without; a failed read, for one, still ends the open. An
    // offset of 0 is covered as well, because the tables would then overlap the header.
    return status == ERR_VMDK_FILE_DAMAGED || status == ERR_VMDK_NOT_SUPPORT_TYPE ? S_OK : status;
}

/// Checks that the tables follow the directory and one another, so that they can be used as one.
HRESULT VmdkExtent::VmdkLoadGrainDirectory(const VmdkSparseHeader& header, uint64_t sector,
                                           uint64_t& tableOffset)
{
    // For 1000 grains and 512 entries per table there are 2 tables. With sectors of 512 bytes, the
    // directory takes 1 sector and the 4000 bytes of entries take 8, so 9 must fit.
    const uint64_t grainCount = DivideRoundingUp(header.capacity, header.grainSize);
    const uint64_t tableCount = DivideRoundingUp(grainCount, header.numGTEsPerGT);
    const uint64_t directorySectors = DivideRoundingUp(tableCount * sizeof(Le32), kDiskSectorSize);
    const uint64_t sectors = directorySectors + DivideRoundingUp(grainCount * sizeof(Le32), kDiskSectorSize);
    // Comes before the directory is allocated, so that its size is bounded by the file and not
    // just by what the header claims.
    if (!FitsWithin(sector, sectors, file_->Size() / kDiskSectorSize))
        return ERR_VMDK_FILE_DAMAGED;
    const ByteRange whole{SectorsToBytes(sector), SectorsToBytes(sectors)};
    if (whole.OverlapsAny(metadata_))
        return ERR_VMDK_FILE_DAMAGED;

    std::vector<Le32> directory(tableCount);
    RETURN_IF_FAILED(file_->ReadAt(whole.offset, MutableBytesOf(directory)));
    tableOffset = SectorsToBytes(sector + directorySectors);
    for (size_t index = 0; index < directory.size(); ++index) {
        // With the directory at sector 21 and 512 entries per table, the entries must be 22, 26
        // and so on. Any gap would make the tables unusable as one.
        if (SectorsToBytes(directory[index]) != tableOffset + index * header.numGTEsPerGT * sizeof(Le32))
            return ERR_VMDK_NOT_SUPPORT_TYPE;
    }
    metadata_.push_back(whole);
    return S_OK;
}

HRESULT VmdkExtent::VmdkLoadGrainTableWindow(ByteRange volume, size_t tablePages)
{
    if (!grains_ || !volume.Overlaps(range_))
        return S_OK;
    grains_->KeepPages(tablePages);
    // The window counts from the start of the extent: for an extent at 100, a volume at 150 begins
    // at 50, and a volume at 0 begins at 0.
    const uint64_t start = std::max(volume.offset, range_.offset);
    return grains_->LoadWindow({start - range_.offset, volume.End() - start});
}

/// A grain beyond the end of the file, where new grains go, is as damaged as one that shares its place. What
/// lies beyond the last grain and the tables is room, such as a writer that died leaves behind.
HRESULT VmdkExtent::CheckGrains(bool& apart)
{
    BlockSurvey survey;
    apart = true;
    if (!grains_)
        return S_OK;
    RETURN_IF_FAILED(grains_->SurveyBlocks({0, file_->Size()}, metadata_, survey));
    // Grains that are not apart are an answer and not an error, so callers must look at `apart` as
    // well as the status.
    apart = survey.apart;
    if (!apart)
        return S_OK;

    const BlockLayout& layout = grains_->Layout();
    uint64_t end = survey.highestEntry ? layout.OffsetOf(*survey.highestEntry) + layout.blockSize : 0;
    for (const ByteRange& metadata : metadata_)
        end = std::max(end, metadata.End());
    // The area before the first grain never counts as room, even when no grain is stored yet.
    file_->RoomBeyond(std::max(end, firstGrain_));
    return S_OK;
}

HRESULT VmdkExtent::VmdkReadExtentSectors(uint64_t offset, MutableByteView buffer, size_t& done) const
{
    // The offset must lie within the extent, or this wraps around.
    const uint64_t within = offset - range_.offset;
    // `done` may be less than was asked for, as the request is cut at the end of the extent and,
    // in a sparse one, at the end of a run. The caller goes on from there.
    done = std::min<uint64_t>(buffer.size(), range_.size - within);
    return grains_ ? VmdkReadGrain(within, buffer.first(done), done)
                   : file_->ReadAt(flatOffset_ + within, buffer.first(done));
}

HRESULT VmdkExtent::VmdkReadGrain(uint64_t within, MutableByteView buffer, size_t& done) const
{
    Place run;
    RETURN_IF_FAILED(grains_->FindRun({within, buffer.size()}, run));
    done = run.size;
    if (run.kind == Place::Stored)
        return file_->ReadAt(run.offset, buffer.first(done));
    // An absent grain is left to the caller, with `done` telling how far the gap reaches; a grain
    // of zeros is answered here.
    return run.kind == Place::Absent ? VMDK_NOT_ALLOCATED : ReadZeros(within, buffer.first(done));
}

HRESULT VmdkExtent::VmdkWriteExtentSectors(uint64_t offset, ByteView data, size_t& done,
                                           const DiskReader& disk, MergeBuffer& merge)
{
    const uint64_t within = offset - range_.offset;
    done = std::min<uint64_t>(data.size(), range_.size - within);
    return grains_ ? VmdkWriteGrain(within, data.first(done), done, disk, merge)
                   : file_->WriteAt(flatOffset_ + within, data.first(done));
}

HRESULT VmdkExtent::VmdkWriteGrain(uint64_t within, ByteView data, size_t& done, const DiskReader& disk,
                                   MergeBuffer& merge)
{
    Place run;
    RETURN_IF_FAILED(grains_->FindRun({within, data.size()}, run));
    done = run.size;
    // Grains of zeros have no place in the file either, so they are allocated just like absent
    // ones.
    if (run.kind != Place::Stored)
        return VmdkAllocateGrain(within, data.first(done), disk, merge);
    return file_->WriteAt(run.offset, data.first(done));
}

/// Appends all the grains that the data touches, of which the file holds none.
HRESULT VmdkExtent::VmdkAllocateGrain(uint64_t within, ByteView data, const DiskReader& disk,
                                      MergeBuffer& merge)
{
    // The widening touches no stored grain, because the data lies in a run without any and such a
    // run ends at a grain's edge.
    const ByteRange whole = VmdkFindCowEdges({within, data.size()});
    const uint64_t target = file_->Size();
    // Table entries are 32-bit sector numbers, so the file's new end is limited before they are
    // worked out.
    if (!FitsWithin(target, whole.size, SectorsToBytes(kMaxDiskSectors)))
        return StatusOf(SystemError::DiskFull);

    const uint64_t grainSize = grains_->Layout().blockSize;
    const uint64_t first = whole.offset / grainSize;
    std::vector<uint32_t> entries(whole.size / grainSize);
    // Grains of 64 KiB appended at 1 MiB, with sectors of 512 bytes, get the entries 2048, 2176
    // and so on.
    for (size_t index = 0; index < entries.size(); ++index)
        entries[index] = static_cast<uint32_t>((target + index * grainSize) / kDiskSectorSize);

    // The last grain may reach beyond the extent.
    const auto contents = [&](uint64_t at, MutableByteView buffer) {
        // Reads through the whole disk and not this extent, so that the parts around the data keep
        // what the disk showed before.
        return disk(range_.offset + at, ClipToDisk(at, buffer, range_.size));
    };
    // The entries go last: until they are written, the old contents are still what a reader sees.
    RETURN_IF_FAILED(merge.WriteMerged(*file_, target, whole, contents, within, data));
    RETURN_IF_FAILED(grains_->Store(first, entries));
    // The second tables get the same entries, but only after the first, which are the ones that
    // reads use.
    return redundantTableOffset_ ? grains_->StoreCopy(*redundantTableOffset_, first, entries.size()) : S_OK;
}

/// Widens a range to whole grains.
ByteRange VmdkExtent::VmdkFindCowEdges(ByteRange written) const
{
    const uint64_t grainSize = grains_->Layout().blockSize;
    // With grains of 64 KiB, 4 KiB written at 126 KiB end at 130 KiB, so the range becomes 64 to
    // 192 KiB, which is two grains.
    const uint64_t start = RoundDown(written.offset, grainSize);
    return {start, RoundUp(written.End(), grainSize) - start};
}

} // namespace NVMDK
