#include "diskimage/partition/ldm_records.h"

#include "diskimage/hex_text.h"
#include "frame/endian.h"
#include "platform/text.h"

namespace NPART {
namespace {

enum RecordType : uint8_t {
    kComponent = 0x32,
    kPartition = 0x33,
    kDiskNamedByText = 0x34,
    kDiskNamedByGuid = 0x44,
    kVolume = 0x51,
};

struct RecordHeader {
    Be16 status;
    uint8_t flags;
    uint8_t type;
    Be32 size;
};
static_assert(sizeof(RecordHeader) == 8);

constexpr size_t kLongestIdentifier = 64;

/// A field that is malformed reads as nothing and marks the whole record, so that it is checked only once.
class FieldReader {
public:
    explicit FieldReader(ByteView record) : reader_(record) {}

    bool IsMalformed() const { return malformed_; }

    template <Record T>
    T Fixed()
    {
        return OrMalformed(reader_.Take<T>());
    }

    ByteView Variable() { return OrMalformed(reader_.Take(Fixed<uint8_t>())); }
    void Skip(size_t size) { OrMalformed(reader_.Take(size)); }

    template <std::unsigned_integral T>
    T Number()
    {
        const ByteView digits = Variable();
        malformed_ |= digits.empty() || digits.size() > sizeof(T);
        T value = 0;
        for (const uint8_t digit : digits)
            value = value << 8 | digit;
        return value;
    }

    /// Every record begins with its object's id and name.
    uint32_t IdAndName()
    {
        const auto id = Number<uint32_t>();
        Variable();
        return id;
    }

    std::string Identifier()
    {
        const std::string_view text = TextOf(Variable());
        malformed_ |= text.size() > kLongestIdentifier;
        return std::string(text.substr(0, text.find('\0')));
    }

private:
    template <class T>
    T OrMalformed(const std::optional<T>& field)
    {
        malformed_ |= !field;
        return field.value_or(T{});
    }

    ByteReader reader_;
    bool malformed_ = false;
};

// Sizes of the runs of fixed fields that lie between the ones that are needed.
constexpr size_t kComponentTypeAndFlags = 5;
constexpr size_t kPartitionFlagsAndCommitId = 12;
constexpr size_t kVolumeStateAndFlags = 22;
constexpr size_t kCommitIds = 16;
constexpr size_t kVolumeReserved = 4;

LdmComponent ParseComponent(FieldReader& fields)
{
    LdmComponent component{fields.IdAndName()};
    fields.Variable(); // Its state.
    fields.Skip(kComponentTypeAndFlags);
    component.childCount = fields.Number<uint32_t>();
    fields.Skip(kCommitIds);
    component.parentVolumeId = fields.Number<uint32_t>();
    return component;
}

LdmPartition ParsePartition(FieldReader& fields)
{
    LdmPartition partition{fields.IdAndName()};
    fields.Skip(kPartitionFlagsAndCommitId);
    partition.start = fields.Fixed<Be64>();
    partition.volumeOffset = fields.Fixed<Be64>();
    partition.size = fields.Number<uint64_t>();
    partition.parentComponentId = fields.Number<uint32_t>();
    partition.diskId = fields.Number<uint32_t>();
    return partition;
}

LdmVolume ParseVolume(FieldReader& fields)
{
    LdmVolume volume{fields.IdAndName()};
    fields.Variable(); // Its type.
    fields.Skip(kVolumeStateAndFlags);
    volume.childCount = fields.Number<uint32_t>();
    fields.Skip(kCommitIds);
    volume.size = fields.Number<uint64_t>();
    fields.Skip(kVolumeReserved);
    volume.partitionType = fields.Fixed<uint8_t>();
    return volume;
}

std::string InOtherByteOrder(std::string guid)
{
    // Where the digits of each pair of bytes that change places stand in the text.
    constexpr std::pair<size_t, size_t> kSwaps[] = {{0, 6}, {2, 4}, {9, 11}, {14, 16}};
    for (const auto& [left, right] : kSwaps) {
        if (right + 2 <= guid.size())
            std::swap_ranges(&guid[left], &guid[left + 2], &guid[right]);
    }
    return guid;
}

} // namespace

bool LdmDisk::IsNamed(std::string_view guid) const
{
    return NPlatform::EqualsNoCase(identifier, guid) ||
           NPlatform::EqualsNoCase(InOtherByteOrder(identifier), guid);
}

HRESULT LdmDatabase::AddRecord(ByteView record)
{
    FieldReader fields(record);
    switch (fields.Fixed<RecordHeader>().type) {
    case kComponent: components.push_back(ParseComponent(fields)); break;
    case kPartition: partitions.push_back(ParsePartition(fields)); break;
    case kVolume: volumes.push_back(ParseVolume(fields)); break;
    case kDiskNamedByText: disks.push_back({fields.IdAndName(), fields.Identifier()}); break;
    case kDiskNamedByGuid: disks.push_back({fields.IdAndName(), GuidText(fields.Fixed<GUID>())}); break;
    default: break;
    }
    return fields.IsMalformed() ? E_INVALIDARG : S_OK;
}

} // namespace NPART
