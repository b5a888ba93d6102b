#include "diskimage/partition/part_parser.h"

#include "diskimage/partition/ldm.h"
#include "frame/bytes.h"
#include "frame/endian.h"

#include <algorithm>
#include <set>

using namespace NDVModule;

namespace NPART {
namespace {

enum PartitionType : uint8_t {
    kUnused = 0x00,
    kFat12 = 0x01,
    kFat16Small = 0x04,
    kExtended = 0x05,
    kFat16 = 0x06,
    kNtfs = 0x07,
    kFat32 = 0x0B,
    kFat32Lba = 0x0C,
    kFat16Lba = 0x0E,
    kExtendedLba = 0x0F,
    kHiddenFat16Small = 0x14,
    kHiddenFat16 = 0x16,
    kHiddenNtfs = 0x17,
    kHiddenFat32 = 0x1B,
    kHiddenFat32Lba = 0x1C,
    kDynamicDisk = 0x42,
    kLinuxExtended = 0x85,
};

bool IsExtended(uint8_t type)
{
    return type == kExtended || type == kExtendedLba || type == kLinuxExtended;
}

struct TableEntry {
    uint8_t status;
    std::array<uint8_t, 3> firstChs;
    uint8_t type;
    std::array<uint8_t, 3> lastChs;
    Le32 firstSector;
    Le32 sectorCount;
};

/// The MBR, or one link of an extended partition's chain.
struct BootRecord {
    static constexpr uint16_t kSignature = 0xAA55;

    std::array<uint8_t, 446> code;
    std::array<TableEntry, 4> entries;
    Le16 signature;
};
static_assert(sizeof(BootRecord) == kDiskSectorSize);

HRESULT ReadBootRecord(IDVModulePartParserCallback& reader, uint32_t sector, BootRecord& record)
{
    RETURN_IF_FAILED(reader.ReadDiskSectors(sector, 1, &record));
    return record.signature == BootRecord::kSignature ? S_OK : ERR_DISK_NO_VALID_PART;
}

} // namespace

FileSystemClass FsClassFromPartitionType(uint8_t type)
{
    switch (type) {
    case kFat12:
    case kFat32:
    case kFat32Lba:
    case kHiddenFat32:
    case kHiddenFat32Lba: return kFsFat32;
    case kFat16Small:
    case kFat16:
    case kFat16Lba:
    case kHiddenFat16Small:
    case kHiddenFat16: return kFsFat16;
    case kNtfs:
    case kHiddenNtfs: return kFsNtfs;
    default: return kFsOther;
    }
}

PartEntry MakePartEntry(uint8_t type, uint64_t base, uint64_t start, uint64_t sectorCount)
{
    constexpr uint64_t kLargest = kMaxDiskSectors - 1;
    if (!FitsWithin(base, start, kLargest))
        return {FsClassFromPartitionType(type), 0, 0};
    return {FsClassFromPartitionType(type), static_cast<uint32_t>(base + start),
            static_cast<uint32_t>(std::min(sectorCount, kLargest))};
}

HRESULT CPartParser::SetReader(IDVModulePartParserCallback* reader)
{
    if (!reader)
        return E_INVALIDARG;
    reader_ = reader;
    return S_OK;
}

HRESULT CPartParser::SetOutput(std::vector<PartEntry>* out)
{
    if (!out)
        return E_INVALIDARG;
    out_ = out;
    return S_OK;
}

HRESULT CPartParser::Parse()
{
    if (!reader_ || !out_)
        return E_FAIL;
    out_->clear();
    return ParseMbr();
}

HRESULT CPartParser::ParseMbr()
{
    BootRecord mbr{};
    RETURN_IF_FAILED(ReadBootRecord(*reader_, 0, mbr));
    for (const TableEntry& entry : mbr.entries) {
        switch (entry.type) {
        // Deleting a partition empties its entry and leaves the later ones where they are.
        case kUnused: break;
        case kDynamicDisk:
            return Succeeded(Guarded([&] { return ParseLdm(*reader_, *out_); }))
                       ? S_OK
                       : ERR_DISK_DYNAMIC_DISK_NOT_SUPPORT;
        case kExtended:
        case kExtendedLba:
        case kLinuxExtended:
            // One that starts at the MBR would offer the primary partitions again.
            if (entry.firstSector != 0)
                RETURN_IF_FAILED(ParseExtendedChain(entry.firstSector));
            break;
        default: out_->push_back(MakePartEntry(entry.type, 0, entry.firstSector, entry.sectorCount));
        }
    }
    return S_OK;
}

/// Each link of the chain holds one logical partition and the link to the next, in any two of its slots, as
/// fdisk and the kernel find them: the first entry in use that is not extended, and the first extended one.
/// A link that is not a boot record ends the chain.
HRESULT CPartParser::ParseExtendedChain(uint32_t extendedStart)
{
    const auto inUse = [](const TableEntry& entry) {
        return entry.sectorCount != 0 && entry.type != kUnused;
    };
    std::set<uint32_t> visited;
    for (uint32_t sector = extendedStart; visited.insert(sector).second;) {
        BootRecord ebr{};
        const HRESULT status = ReadBootRecord(*reader_, sector, ebr);
        if (status == ERR_DISK_NO_VALID_PART)
            break;
        RETURN_IF_FAILED(status);
        const auto& entries = ebr.entries;
        const auto link = std::ranges::find_if(
            entries, [&](const TableEntry& entry) { return inUse(entry) && IsExtended(entry.type); });
        auto logical = std::ranges::find_if(
            entries, [&](const TableEntry& entry) { return inUse(entry) && !IsExtended(entry.type); });
        // A link without a partition still counts as one, as it does for fdisk: it holds none.
        if (logical == entries.end())
            logical = link == entries.begin() ? entries.begin() + 1 : entries.begin();
        out_->push_back(MakePartEntry(logical->type, sector, logical->firstSector,
                                      IsExtended(logical->type) ? 0 : uint32_t{logical->sectorCount}));
        // A link that would wrap round past 32 bits could lead back to the MBR.
        if (link == entries.end() || !FitsWithin(extendedStart, link->firstSector, kMaxDiskSectors - 1))
            break;
        sector = extendedStart + link->firstSector;
    }
    return S_OK;
}

} // namespace NPART
