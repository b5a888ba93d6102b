// A file of an NTFS volume is a record of the master file table (MFT) that holds its attributes: the times,
// the name, the data, the indexes.
#pragma once

#include "diskimage/volformat/generator/ntfs_block.h"

namespace NVOL {

inline constexpr size_t kFileRecordSize = 1024;

/// Of every time stamp: 2020-01-01 00:00 UTC. A fixed one keeps the build reproducible.
inline constexpr uint64_t kTemplateTime = 132'223'104'000'000'000;

enum RecordNumber : uint32_t {
    kRecordMft,
    kRecordMftMirror,
    kRecordLogFile,
    kRecordVolume,
    kRecordAttrDef,
    kRecordRoot,
    kRecordBitmap,
    kRecordBoot,
    kRecordBadClusters,
    kRecordSecure,
    kRecordUpcase,
    kRecordExtend,
    kFirstNamelessRecord,
    kFirstFreeRecord = 16,
    kRecordQuota = 24,
    kRecordObjectId,
    kRecordReparse,
    kRecordCount = 32,
};

enum AttributeType : uint32_t {
    kStandardInformation = 0x10,
    kAttributeList = 0x20,
    kFileName = 0x30,
    kObjectId = 0x40,
    kSecurityDescriptor = 0x50,
    kVolumeName = 0x60,
    kVolumeInformation = 0x70,
    kData = 0x80,
    kIndexRoot = 0x90,
    kIndexAllocation = 0xA0,
    kBitmap = 0xB0,
    kReparsePoint = 0xC0,
    kEaInformation = 0xD0,
    kEa = 0xE0,
    kLoggedUtilityStream = 0x100,
    kEndOfAttributes = 0xFFFFFFFF,
};

struct ClusterRun {
    std::optional<uint64_t> first; ///< A hole has none.
    uint64_t count;
};

/// The value of an attribute that lies outside its record.
struct Stream {
    uint64_t size;
    uint32_t clusterSize;
    std::vector<ClusterRun> runs;
};

struct Attribute {
    AttributeType type;
    StringView name;
    Bytes value; ///< Unless there is a stream.
    std::optional<Stream> stream;
};

/// A `View` has indexes of something other than file names.
enum class FileRole { Data, Directory, View };

struct SystemFile {
    uint32_t number;
    StringView name; ///< Empty for a record that is only reserved.
    /// Its descriptor in $Secure; 0 when it has one as an attribute.
    uint32_t securityId;
    /// All but the standard information and the name, in the order of their types and names.
    std::vector<Attribute> attributes;
    FileRole role = FileRole::Data;
    RecordNumber parent = kRecordRoot;
};

/// How one file points at another.
uint64_t FileReference(uint32_t number);

/// The value of the name attribute, which is also the file's key in its directory.
Bytes FileNameValue(const SystemFile& file);

Bytes FileRecord(const SystemFile& file);
Bytes FreeFileRecord(uint32_t number);

/// The contents of $AttrDef.
Bytes AttributeDefinitions();

} // namespace NVOL
