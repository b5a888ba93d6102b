/*
 * Turns the first sector of a VDI file into one description that serves both header layouts.
 * VdiReadHeader tells by signature and version which parser to use; both parsers share the checks
 * of the common fields and then work out where the map and the blocks lie. The identity is
 * compared last, once the header is known to be valid.
 */
#include "diskimage/vdi/vdi_header.h"

#include "frame/bytes.h"
#include "tarvolo/records.h"

namespace NVDI {
namespace {

constexpr uint32_t kLastImageType = 4;
constexpr uint32_t kFlagZeroExpand = 0x100;

/// The fields that both layouts have, under the same names.
template <class Stored>
std::optional<VdiHeader> ParseCommonFields(const Stored& stored)
{
    const uint64_t blockSize = stored.blockSize;
    // The block size is 64 bits wide here, so the product with the block count cannot overflow.
    // Ten blocks of 1 MiB allow a disk of at most 10 MiB; a smaller one leaves its last blocks
    // partly or wholly unused.
    const bool isValid = stored.imageType != 0 && stored.imageType <= kLastImageType &&
                         (stored.flags & ~kFlagZeroExpand) == 0 && std::has_single_bit(blockSize) &&
                         blockSize >= kDiskSectorSize && stored.diskSize != 0 &&
                         stored.diskSize <= stored.blockCount * blockSize &&
                         stored.allocatedBlocks <= stored.blockCount && stored.uuid != kNoUuid &&
                         stored.modificationUuid != kNoUuid;
    if (!isValid)
        return std::nullopt;
    return VdiHeader{.layout = {.diskSize = RoundUp(stored.diskSize, kDiskSectorSize),
                                .blockSize = blockSize,
                                .entryCount = stored.blockCount,
                                .absentEntry = kBlockFree,
                                .zerosEntry = kBlockZero,
                                .entryUnit = blockSize},
                     .allocatedBlocks = stored.allocatedBlocks,
                     .identity = {stored.uuid, stored.modificationUuid},
                     .parent = {stored.parentUuid}};
}

std::optional<VdiHeader> VdiParseHeaderV0(const VdiHeaderV0& stored)
{
    auto header = ParseCommonFields(stored);
    if (header) {
        header->isVersion0 = true;
        header->layout.tableOffset = sizeof stored;
        // The end of the table depends on its offset, so that is set first. With 100 blocks the
        // map takes 400 bytes behind the 420 of the header, and the blocks begin at 820.
        header->layout.dataOffset = header->layout.Table().End();
    }
    return header;
}

std::optional<VdiHeader> VdiParseHeaderV1(VdiHeaderV1 stored)
{
    constexpr uint32_t kWithGeometry = sizeof stored - sizeof(VdiPreamble);
    constexpr uint32_t kWithoutGeometry = kWithGeometry - sizeof(VdiGeometry);
    // Version 1.1 was first written without its last field.
    if (stored.preamble.versionMinor == 1 && stored.headerSize < kWithGeometry) {
        // In a shorter header the bytes at this field are not a geometry. The copy gets values
        // that pass the checks below, which would otherwise depend on whatever lies there.
        stored.headerSize = kWithGeometry;
        stored.lchsGeometry = {0, 0, 0, kDiskSectorSize};
    }

    auto header = ParseCommonFields(stored);
    const uint32_t extra = stored.blockExtra;
    // The header must reach at least to the last geometry, 384 bytes after the preamble, so the
    // map cannot start before 456. The extra bytes are none or a power of two above 1: 512 passes,
    // 513 does not.
    if (!header || stored.headerSize < kWithoutGeometry ||
        stored.mapOffset < sizeof(VdiPreamble) + kWithoutGeometry ||
        stored.lchsGeometry.sectorSize != kDiskSectorSize || extra == 1 || std::popcount(extra) > 1)
        return std::nullopt;

    header->parent.modificationUuid = stored.parentModificationUuid;
    header->layout.tableOffset = stored.mapOffset;
    // Offsets point at a block's data, past its extra bytes, and slots are apart by both together.
    // With data at 2 MiB, blocks of 1 MiB and 512 extra bytes, slot 3 has its data at 2097152 +
    // 512 + 3 * 1049088 = 5244928.
    header->layout.dataOffset = uint64_t{stored.dataOffset} + extra;
    header->layout.entryUnit += extra;
    header->layout.blockHead = extra;
    // Blocks that began inside the map would overwrite its entries when written.
    return stored.dataOffset >= header->layout.Table().End() ? header : std::nullopt;
}

HRESULT CheckIdentity(const VdiHeader& header, const VdiIdentity& expected)
{
    const auto differs = [](const GUID& actual, const GUID& wanted) {
        return wanted != kNoUuid && actual != wanted;
    };
    if (differs(header.identity.uuid, expected.uuid))
        return ERR_VDI_FILE_NOT_MATCH;
    // The right image with another modification UUID has been written since the child recorded it,
    // so the child's blocks no longer fit it. Version 0.2 images are exempt from this comparison.
    if (!header.isVersion0 && differs(header.identity.modificationUuid, expected.modificationUuid))
        return ERR_VDI_FILE_LOWER_FILE_CHANGED;
    return S_OK;
}

} // namespace

uint64_t VdiHeader::AllocatedBlocksOffset() const
{
    // The image writes this field in place, and the layouts differ: it lies at 368 in version 0.2
    // and at 388 in 1.x.
    return isVersion0 ? offsetof(VdiHeaderV0, allocatedBlocks) : offsetof(VdiHeaderV1, allocatedBlocks);
}

uint64_t VdiHeader::ModificationUuidOffset() const
{
    return isVersion0 ? offsetof(VdiHeaderV0, modificationUuid) : offsetof(VdiHeaderV1, modificationUuid);
}

HRESULT VdiReadHeader(ImageFile& file, const VdiIdentity& expected, VdiHeader& header)
{
    std::array<uint8_t, kDiskSectorSize> sector{};
    RETURN_IF_FAILED(file.ReadAt(0, sector));
    const auto preamble = *RecordAt<VdiPreamble>(sector);
    // Until the signature matches, the file may be of another format; after that, each failure is
    // a VDI error.
    if (file.Size() < sector.size() || preamble.signature != VdiPreamble::kSignature)
        return ERR_NOT_THIS_FORMAT;

    std::optional<VdiHeader> parsed;
    if (preamble.versionMajor == 1)
        parsed = VdiParseHeaderV1(*RecordAt<VdiHeaderV1>(sector));
    else if (preamble.versionMajor == 0 && preamble.versionMinor == 2)
        parsed = VdiParseHeaderV0(*RecordAt<VdiHeaderV0>(sector));
    else
        return ERR_VDI_NOT_SUPPORT;
    if (!parsed)
        return ERR_VDI_HEADER_INVALID;

    header = *parsed;
    return CheckIdentity(header, expected);
}

} // namespace NVDI
