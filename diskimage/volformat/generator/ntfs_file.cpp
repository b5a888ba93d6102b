/*
 * Turns descriptions of system files into the bytes of 1024-byte MFT records. FileRecord puts the
 * standard information and the name in front of the attributes that the caller lists. EncodeRecord
 * then encodes them one after another and closes them with an end mark, while EncodeAttribute
 * stores each one either as a value inside the record or as a list of runs that points to clusters
 * outside it. The index code calls FileReference and FileNameValue too, so a directory entry
 * repeats what the record says. Nothing is kept between calls.
 */
#include "diskimage/volformat/generator/ntfs_file.h"

namespace NVOL {
namespace {

// The structs here are copied out byte for byte, so the order of their fields is the disk format,
// and the asserted sizes rule out padding.
struct FileRecordHeader {
    enum Flags : uint16_t { kInUse = 1, kDirectory = 2, kInExtend = 4, kView = 8 };

    BlockHeader block;
    Le16 sequenceNumber;
    Le16 linkCount;
    Le16 attributesOffset;
    Le16 flags;
    Le32 bytesInUse;
    Le32 bytesAllocated;
    Le64 baseRecord;
    Le16 nextInstance;
    Le16 reserved;
    Le32 number;
};
static_assert(sizeof(FileRecordHeader) == 48);

/// A `ResidentForm` or a `NonResidentForm` follows, then the name, then the value or the runs.
struct AttributeHeader {
    Le32 type;
    Le32 length;
    uint8_t isNonResident;
    uint8_t nameLength;
    Le16 nameOffset;
    Le16 flags;
    Le16 instance;
};
static_assert(sizeof(AttributeHeader) == 16);

struct ResidentForm {
    Le32 valueLength;
    Le16 valueOffset;
    uint8_t isIndexed;
    uint8_t reserved;
};
static_assert(sizeof(ResidentForm) == 8);

struct NonResidentForm {
    Le64 firstCluster; ///< Counted within the stream, like the next.
    Le64 lastCluster;
    Le16 runsOffset;
    std::array<uint8_t, 6> reserved;
    Le64 allocatedSize;
    Le64 size;
    Le64 initializedSize;
};
static_assert(sizeof(NonResidentForm) == 48);

struct Times {
    Le64 creation = kTemplateTime;
    Le64 write = kTemplateTime;
    Le64 recordChange = kTemplateTime;
    Le64 access = kTemplateTime;
};

struct StandardInformation {
    Times times;
    Le32 fileAttributes;
    Le32 mostVersions;
    Le32 version;
    Le32 classId;
};
static_assert(sizeof(StandardInformation) == 48);

/// Follows the standard information of a file whose descriptor is in $Secure.
struct StandardInformationTail {
    Le32 ownerId;
    Le32 securityId;
    Le64 quotaCharged;
    Le64 changeNumber;
};
static_assert(sizeof(StandardInformationTail) == 24);

struct FileNameHeader {
    static constexpr uint8_t kLongAndShortName = 3;

    Le64 parent;
    Times times;
    Le64 allocatedSize;
    Le64 size;
    Le32 fileAttributes;
    Le32 reparseTag;
    uint8_t nameLength;
    uint8_t nameSpace;
};
// 66 is no multiple of 8, so this also holds Le64 to a smaller alignment than a plain 64-bit
// integer usually has. The name follows at once.
static_assert(sizeof(FileNameHeader) == 66);

struct AttributeDefinition {
    enum Flags : uint32_t { kIndexed = 0x02, kResident = 0x40, kAlwaysLogged = 0x80 };

    std::array<WCHAR, 64> name;
    Le32 type;
    Le32 displayRule;
    Le32 collationRule;
    Le32 flags;
    Le64 leastSize;
    Le64 mostSize;
};
static_assert(sizeof(AttributeDefinition) == 160);

constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kAttributeHasNameIndex = 0x1000'0000;
constexpr uint32_t kAttributeHasViewIndex = 0x2000'0000;

/// A reserved record has its own number for a sequence number, except that none may be 0.
uint16_t SequenceNumber(uint32_t number)
{
    // Record 0 gives 1, record 5 gives 5, record 23 gives 23, and from 24 on it is 1 again. The
    // record header and FileReference must both use this, because a reference with another
    // sequence number than its record counts as stale.
    return number != kRecordMft && number < kRecordQuota ? number : 1;
}

uint64_t ClusterCount(const Stream& stream)
{
    return DivideRoundingUp(stream.size, stream.clusterSize);
}

/// In as few bytes as keep its sign.
Bytes ShortestNumber(int64_t value)
{
    // Inverting a negative number leaves the bits it needs apart from the sign, which takes one
    // more. So 127 and -128 need 8 bits and fit in one byte, 128 needs 9 bits and takes two, and 0
    // still takes one.
    const size_t bits = std::bit_width(static_cast<uint64_t>(value < 0 ? ~value : value)) + 1;
    Bytes bytes = Joined(Le64(value));
    bytes.resize(DivideRoundingUp(bits, 8));
    return bytes;
}

/// Each run is its length and its distance from the one before, behind a byte with the sizes of the two.
Bytes EncodeRuns(const std::vector<ClusterRun>& runs)
{
    Bytes encoded;
    // The first distance counts from cluster 0. Runs of 8 clusters at 100 and then at 40 give 11
    // 08 64, then 11 08 C4 for the step of -60, then the closing 00.
    uint64_t previous = 0;
    for (const ClusterRun& run : runs) {
        const Bytes length = ShortestNumber(run.count);
        // A step backwards wraps in the unsigned subtraction and turns negative again as an
        // int64_t. A hole has no distance bytes at all, which leaves the upper half of the size
        // byte 0.
        const Bytes distance = run.first ? ShortestNumber(*run.first - previous) : Bytes();
        Append(encoded, Joined(static_cast<uint8_t>(distance.size() << 4 | length.size()), length, distance));
        // A hole keeps the old base, so the next run with clusters is measured from the last one
        // that had any.
        previous = run.first.value_or(previous);
    }
    // A zero byte ends the list. No run can begin with one, since its length takes at least one
    // byte.
    encoded.push_back(0);
    return encoded;
}

// The stream needs at least one run and a size above 0, or the last cluster would wrap round. 5000
// bytes in clusters of 4096 give last cluster 1 and an allocated size of 8192. A stream that
// begins with a hole counts as not initialized at all.
NonResidentForm FormOf(const Stream& stream, size_t runsOffset)
{
    return {.lastCluster = ClusterCount(stream) - 1,
            .runsOffset = runsOffset,
            .allocatedSize = ClusterCount(stream) * stream.clusterSize,
            .size = stream.size,
            .initializedSize = stream.runs.front().first ? stream.size : 0};
}

Bytes EncodeAttribute(const Attribute& attribute, uint16_t instance)
{
    const auto& stream = attribute.stream;
    const Bytes name = AlignedTo(kNtfsAlignment, Joined(attribute.name));
    const Bytes body = AlignedTo(kNtfsAlignment, stream ? EncodeRuns(stream->runs) : attribute.value);
    // Without a name, the body starts at 16 + 8 = 24 in a resident attribute and at 16 + 48 = 64
    // in a non-resident one.
    const size_t nameOffset =
        sizeof(AttributeHeader) + (stream ? sizeof(NonResidentForm) : sizeof(ResidentForm));
    const size_t bodyOffset = nameOffset + name.size();

    // The length includes the padding, because a reader adds it to reach the next attribute. The
    // resident form below holds the exact size of the value instead.
    const AttributeHeader header{.type = attribute.type,
                                 .length = bodyOffset + body.size(),
                                 .isNonResident = stream.has_value(),
                                 .nameLength = static_cast<uint8_t>(attribute.name.size()),
                                 .nameOffset = nameOffset,
                                 .instance = instance};
    if (stream)
        return Joined(header, FormOf(*stream, bodyOffset), name, body);
    return Joined(header, ResidentForm{attribute.value.size(), bodyOffset, attribute.type == kFileName}, name,
                  body);
}

Bytes EncodeRecord(uint32_t number, uint16_t flags, const std::vector<Attribute>& attributes)
{
    Bytes body;
    // Counts up from 0 and ends as the first unused number, which the header stores as the next
    // instance.
    uint16_t instance = 0;
    for (const Attribute& attribute : attributes)
        Append(body, EncodeAttribute(attribute, instance++));
    Append(body, AlignedTo(kNtfsAlignment, Joined(Le32(kEndOfAttributes))));

    constexpr size_t kBodyOffset = BodyOffset<FileRecordHeader>(kFileRecordSize);
    const FileRecordHeader header{.block = {TextField("FILE")},
                                  .sequenceNumber = SequenceNumber(number),
                                  .linkCount = std::ranges::count(attributes, kFileName, &Attribute::type),
                                  .attributesOffset = kBodyOffset,
                                  .flags = flags,
                                  .bytesInUse = kBodyOffset + body.size(),
                                  .bytesAllocated = kFileRecordSize,
                                  .nextInstance = instance,
                                  .number = number};
    // The body must fit behind kBodyOffset in the 1024 bytes, so big values have to be given as
    // streams.
    return ProtectedBlock(header, body, kFileRecordSize);
}

uint16_t RecordFlags(const SystemFile& file)
{
    // $Quota, a view in $Extend, gets 1 | 8 | 4 = 13. $Extend itself lies in the root and gets 1 |
    // 2 = 3.
    return FileRecordHeader::kInUse | (file.role == FileRole::Directory ? FileRecordHeader::kDirectory : 0) |
           (file.role == FileRole::View ? FileRecordHeader::kView : 0) |
           (file.parent == kRecordExtend ? FileRecordHeader::kInExtend : 0);
}

uint32_t FileAttributes(const SystemFile& file)
{
    // The bit for a directory is not set here: FileNameValue adds it, so it appears in the name
    // attribute but not in the standard information.
    return FILE_ATTRIBUTE_HIDDEN | kAttributeSystem |
           (file.role == FileRole::View ? kAttributeHasViewIndex : 0);
}

Bytes StandardInformationValue(const SystemFile& file)
{
    const StandardInformation information{.fileAttributes = FileAttributes(file)};
    // The value is 48 bytes without the tail and 72 with it, the two bounds that
    // AttributeDefinitions states for this type.
    if (file.securityId == 0)
        return Joined(information);
    return Joined(information, StandardInformationTail{.securityId = file.securityId});
}

} // namespace

uint64_t FileReference(uint32_t number)
{
    constexpr int kNumberBits = 48;
    // The root, record 5, becomes 0x0005'0000'0000'0005.
    return uint64_t{SequenceNumber(number)} << kNumberBits | number;
}

Bytes FileNameValue(const SystemFile& file)
{
    FileNameHeader header{.parent = FileReference(file.parent),
                          .fileAttributes = FileAttributes(file) |
                                            (file.role == FileRole::Directory ? kAttributeHasNameIndex : 0),
                          .nameLength = static_cast<uint8_t>(file.name.size()),
                          .nameSpace = FileNameHeader::kLongAndShortName};
    // Only unnamed data in a stream sets the sizes. They stay 0 for resident data and for files
    // whose streams are named, such as $Bad and $SDS.
    for (const Attribute& attribute : file.attributes) {
        if (attribute.type == kData && attribute.name.empty() && attribute.stream) {
            header.allocatedSize = RoundUp(attribute.stream->size, attribute.stream->clusterSize);
            header.size = attribute.stream->size;
        }
    }
    return Joined(header, file.name);
}

Bytes FileRecord(const SystemFile& file)
{
    // Attributes stand in a record by rising type, so 0x10 and 0x30 go in before those of the
    // caller, which must already be in order.
    std::vector<Attribute> attributes{{kStandardInformation, {}, StandardInformationValue(file)}};
    // A reserved record gets no name attribute, and its link count is therefore 0.
    if (!file.name.empty())
        attributes.push_back({kFileName, {}, FileNameValue(file)});
    attributes.insert(attributes.end(), file.attributes.begin(), file.attributes.end());
    return EncodeRecord(file.number, RecordFlags(file), attributes);
}

Bytes FreeFileRecord(uint32_t number)
{
    // Without kInUse the record is free, yet it still has its header, its number and the end mark.
    return EncodeRecord(number, 0, {});
}

Bytes AttributeDefinitions()
{
    using enum AttributeDefinition::Flags;
    constexpr uint64_t kAnySize = ~uint64_t{0};

    Bytes table;
    const auto define = [&](StringView name, AttributeType type, uint32_t flags, uint64_t least,
                            uint64_t most) {
        AttributeDefinition definition{.type = type, .flags = flags, .leastSize = least, .mostSize = most};
        // The name may have up to 64 units; those it does not fill stay 0.
        std::ranges::copy(name, definition.name.begin());
        Append(table, definition);
    };
    define(u"$STANDARD_INFORMATION", kStandardInformation, kResident, 48, 72);
    define(u"$ATTRIBUTE_LIST", kAttributeList, kAlwaysLogged, 0, kAnySize);
    // The fixed 66 bytes with 1 to 256 UTF-16 units make 68 to 578.
    define(u"$FILE_NAME", kFileName, kResident | kIndexed, 68, 578);
    define(u"$OBJECT_ID", kObjectId, kResident, 0, 256);
    define(u"$SECURITY_DESCRIPTOR", kSecurityDescriptor, kAlwaysLogged, 0, kAnySize);
    define(u"$VOLUME_NAME", kVolumeName, kResident, 2, 256);
    define(u"$VOLUME_INFORMATION", kVolumeInformation, kResident, 12, 12);
    define(u"$DATA", kData, 0, 0, kAnySize);
    define(u"$INDEX_ROOT", kIndexRoot, kResident, 0, kAnySize);
    define(u"$INDEX_ALLOCATION", kIndexAllocation, kAlwaysLogged, 0, kAnySize);
    define(u"$BITMAP", kBitmap, kAlwaysLogged, 0, kAnySize);
    define(u"$REPARSE_POINT", kReparsePoint, kAlwaysLogged, 0, 16 * KiB);
    define(u"$EA_INFORMATION", kEaInformation, kResident, 8, 8);
    define(u"$EA", kEa, 0, 0, 64 * KiB);
    define(u"$LOGGED_UTILITY_STREAM", kLoggedUtilityStream, kAlwaysLogged, 0, 64 * KiB);
    // An empty entry ends the table, which makes 16 entries of 160 bytes, or 2560 in all.
    Append(table, AttributeDefinition{});
    return table;
}

} // namespace NVOL
