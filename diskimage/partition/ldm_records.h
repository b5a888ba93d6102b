// The records of a dynamic disk's database. Most of their fields are a length byte and that many bytes.
#pragma once

#include "frame/bytes.h"
#include "tarvolo/status.h"

namespace NPART {

struct LdmVolume {
    uint32_t id;
    uint32_t childCount;
    uint64_t size;
    uint8_t partitionType;
};

struct LdmComponent {
    uint32_t id;
    uint32_t childCount;
    uint32_t parentVolumeId;
};

struct LdmPartition {
    uint32_t id;
    uint64_t start; ///< In sectors, from the start of the logical disk.
    uint64_t volumeOffset;
    uint64_t size;
    uint32_t parentComponentId;
    uint32_t diskId;
};

struct LdmDisk {
    /// Writers differ on the byte order of a GUID's first three fields, so both are accepted.
    bool IsNamed(std::string_view guid) const;

    uint32_t id;
    std::string identifier;
};

struct LdmDatabase {
    /// Takes the data of a record's blocks, joined. Types that are not needed are skipped.
    HRESULT AddRecord(ByteView record);

    std::vector<LdmVolume> volumes;
    std::vector<LdmComponent> components;
    std::vector<LdmPartition> partitions;
    std::vector<LdmDisk> disks;
};

} // namespace NPART
