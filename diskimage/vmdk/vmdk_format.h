// The header of a VMDK's sparse extent. Every number is little-endian; offsets and sizes count sectors.
#pragma once

#include "frame/bytes.h"
#include "frame/endian.h"
#include "tarvolo/status.h"

namespace NVMDK {

struct VmdkSparseHeader {
    static constexpr uint32_t kFlagZeroedGrains = 4;
    /// The `gdOffset` of a stream, whose directory is at the end of the file.
    static constexpr uint64_t kDirectoryAtEnd = ~uint64_t{0};

    std::array<char, 4> magicNumber;
    Le32 version;
    Le32 flags;
    Le64 capacity;
    Le64 grainSize;
    Le64 descriptorOffset;
    Le64 descriptorSize;
    Le32 numGTEsPerGT;
    Le64 rgdOffset;
    Le64 gdOffset;
    Le64 overHead;
    uint8_t uncleanShutdown;
    std::array<char, 4> lineEnds; ///< They show whether the file has been transferred as text.
    Le16 compressAlgorithm;
    std::array<uint8_t, 433> pad;

    HRESULT CheckMagic() const
    {
        if (FieldText(magicNumber) == "COWD")
            return ERR_VMDK_NOT_SUPPORT_ESX;
        return FieldText(magicNumber) == "KDMV" ? S_OK : ERR_NOT_THIS_FORMAT;
    }
};
static_assert(sizeof(VmdkSparseHeader) == 512);

/// Entries of a grain table. Any other is the sector at which the grain begins.
inline constexpr uint32_t kGrainAbsent = 0;
inline constexpr uint32_t kGrainZeroed = 1; ///< Only with `kFlagZeroedGrains`.

} // namespace NVMDK
