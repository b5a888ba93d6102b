#include "diskimage/partition/ldm.h"

#include "diskimage/partition/ldm_records.h"
#include "diskimage/partition/part_parser.h"
#include "frame/endian.h"
#include "platform/text.h"

#include <map>

namespace NPART {
namespace {

constexpr uint32_t kPrivHeadSector = 6;
constexpr uint32_t kConfigSectors = 2048;
/// The VMDB itself takes the room of the first four blocks.
constexpr uint32_t kFirstSequence = 4;

struct PrivHead {
    std::array<char, 8> magic;
    Be32 checksum;
    Be16 versionMajor;
    Be16 versionMinor;
    std::array<uint8_t, 32> unused1;
    std::array<char, 64> diskId;
    std::array<uint8_t, 171> unused2;
    Be64 logicalDiskStart;
    Be64 logicalDiskSize;
    Be64 configStart;
    Be64 configSize;
    std::array<uint8_t, 197> unused3;

    bool IsValid() const
    {
        return FieldText(magic) == "PRIVHEAD" && versionMajor == 2 && versionMinor == 11 &&
               diskId[8] == '-' && configSize == kConfigSectors;
    }
};
static_assert(sizeof(PrivHead) == kDiskSectorSize && offsetof(PrivHead, logicalDiskStart) == 0x11B);

struct TocBlock {
    struct Region {
        std::array<char, 10> name;
        Be64 start;
        std::array<uint8_t, 10> unused;
    };

    std::array<char, 8> magic;
    std::array<uint8_t, 28> unused;
    std::array<Region, 2> regions;
};
static_assert(offsetof(TocBlock, regions) == 0x24 && sizeof(TocBlock::Region) == 0x1C);

struct Vblk {
    std::array<char, 4> magic;
    Be32 sequence;
    Be32 group;
    Be16 recordNumber;
    Be16 recordCount;
    std::array<uint8_t, 112> data;
};
static_assert(sizeof(Vblk) == 128);

struct Vmdb {
    std::array<char, 4> magic;
    Be32 lastSequence;
    Be32 vblkSize;
    Be32 firstVblkOffset;
    Be16 status;
    Be16 versionMajor;
    Be16 versionMinor;

    bool IsValid() const
    {
        return FieldText(magic) == "VMDB" && vblkSize == sizeof(Vblk) && versionMajor == 4 &&
               versionMinor == 10;
    }
};
static_assert(sizeof(Vmdb) == 0x16);

/// The blocks that continue a record, by their group and record number.
using Fragments = std::map<std::pair<uint32_t, uint16_t>, Vblk>;

std::optional<uint64_t> FindVmdb(ByteView config)
{
    const auto toc = RecordAt<TocBlock>(config, kDiskSectorSize);
    if (!toc || FieldText(toc->magic) != "TOCBLOCK")
        return std::nullopt;
    for (const TocBlock::Region& region : toc->regions) {
        if (NPlatform::EqualsNoCase(FieldText(region.name), "config"))
            return SectorsToBytes(std::min<uint64_t>(region.start, kConfigSectors));
    }
    return std::nullopt;
}

HRESULT ScanBlocks(ByteView config, std::vector<Vblk>& heads, Fragments& fragments)
{
    const auto vmdbOffset = FindVmdb(config);
    const auto vmdb = vmdbOffset ? RecordAt<Vmdb>(config, *vmdbOffset) : std::nullopt;
    if (!vmdb || !vmdb->IsValid())
        return E_FAIL;

    const uint64_t firstBlock = *vmdbOffset + vmdb->firstVblkOffset;
    for (uint32_t sequence = kFirstSequence; sequence < vmdb->lastSequence; ++sequence) {
        const auto block = RecordAt<Vblk>(config, firstBlock + (sequence - kFirstSequence) * sizeof(Vblk));
        if (!block || FieldText(block->magic) != "VBLK" || block->sequence != sequence)
            return E_FAIL;
        if (block->group == 0 || block->recordCount == 0)
            continue;
        if (block->recordNumber == 0)
            heads.push_back(*block);
        else
            fragments.try_emplace({block->group, block->recordNumber}, *block);
    }
    return S_OK;
}

HRESULT JoinRecord(const Vblk& head, const Fragments& fragments, Bytes& record)
{
    record.assign(head.data.begin(), head.data.end());
    for (uint16_t number = 1; number < head.recordCount; ++number) {
        const auto fragment = fragments.find({head.group, number});
        if (fragment == fragments.end())
            return E_FAIL;
        Append(record, fragment->second.data);
    }
    return S_OK;
}

HRESULT ReadDatabase(ByteView config, LdmDatabase& database)
{
    std::vector<Vblk> heads;
    Fragments fragments;
    RETURN_IF_FAILED(ScanBlocks(config, heads, fragments));
    Bytes record;
    for (const Vblk& head : heads) {
        RETURN_IF_FAILED(JoinRecord(head, fragments, record));
        RETURN_IF_FAILED(database.AddRecord(record));
    }
    return S_OK;
}

template <class Object>
const Object* FindById(const std::vector<Object>& objects, uint32_t id)
{
    const auto found = std::ranges::find(objects, id, &Object::id);
    return found == objects.end() ? nullptr : &*found;
}

void BuildLdmEntries(const PrivHead& head, const LdmDatabase& database, std::vector<PartEntry>& out)
{
    for (const LdmPartition& partition : database.partitions) {
        const LdmDisk* disk = FindById(database.disks, partition.diskId);
        if (partition.volumeOffset != 0 || !disk || !disk->IsNamed(FieldText(head.diskId)))
            continue;
        const LdmComponent* component = FindById(database.components, partition.parentComponentId);
        if (!component || component->childCount != 1)
            continue;
        const LdmVolume* volume = FindById(database.volumes, component->parentVolumeId);
        if (volume && volume->childCount == 1)
            out.push_back(
                MakePartEntry(volume->partitionType, head.logicalDiskStart, partition.start, partition.size));
    }
}

} // namespace

HRESULT ParseLdm(NDVModule::IDVModulePartParserCallback& reader, std::vector<PartEntry>& out)
{
    PrivHead head{};
    RETURN_IF_FAILED(reader.ReadDiskSectors(kPrivHeadSector, 1, &head));
    if (!head.IsValid())
        return E_FAIL;

    Bytes config(SectorsToBytes(kConfigSectors));
    RETURN_IF_FAILED(
        reader.ReadDiskSectors(static_cast<uint32_t>(head.configStart), kConfigSectors, config.data()));
    LdmDatabase database;
    RETURN_IF_FAILED(ReadDatabase(config, database));
    BuildLdmEntries(head, database, out);
    return S_OK;
}

} // namespace NPART
