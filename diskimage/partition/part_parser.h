// Finds the partitions of a disk: those of the MBR, the logical ones of its extended partitions, and the
// simple volumes of a dynamic disk. GPT is not read.
#pragma once

#include "diskimage/disk_image_base.h"

#include <vector>

namespace NPART {

NDVModule::FileSystemClass FsClassFromPartitionType(uint8_t type);

/// The entry of a partition whose `start` is counted from the sector `base`. If that sum needs more than 32
/// bits, the entry has no sectors: left to wrap round, it would lie on top of other data.
PartEntry MakePartEntry(uint8_t type, uint64_t base, uint64_t start, uint64_t sectorCount);

class CPartParser {
public:
    HRESULT SetReader(NDVModule::IDVModulePartParserCallback* reader);
    HRESULT SetOutput(std::vector<PartEntry>* out);
    /// Replaces the contents of the output, which mean nothing after a failure. Throws when memory runs out.
    HRESULT Parse();

private:
    HRESULT ParseMbr();
    HRESULT ParseExtendedChain(uint32_t extendedStart);

    ComPtr<NDVModule::IDVModulePartParserCallback> reader_;
    std::vector<PartEntry>* out_ = nullptr;
};

} // namespace NPART
