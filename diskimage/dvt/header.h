// The first sector of a DVT file, and the keys in it. docs/dvt.md describes the format.
#pragma once

#include "crypto/random_pool.h"
#include "crypto/xts.h"
#include "frame/endian.h"
#include "tarvolo/records.h"
#include "tarvolo/status.h"

namespace NDVT {

inline constexpr uint32_t kDvtMagic = 0x05120372;

enum DvtVersion : uint32_t {
    kVersionRuns = 0,
    kVersionByteSum = 1,
    kVersionCrc = 2, ///< The only one that is created, and the only one that may be encrypted.
};

/// The data unit of the header's enciphered parts. Those of the block table come right below it.
inline constexpr uint64_t kHeaderUnit = ~uint64_t{0};

/// Enciphered with the password's key.
struct DvtGeometry {
    Le32 blockBytes;
    Le32 tableOffset;
    Le32 byteSum; ///< Version 1 only.
    Le32 diskSectors;
};

/// Enciphered with the password's key; zeros when there is no password.
struct DvtKeyRecord {
    Le32 checkValue;
    Le32 masterKeyCrc;
    Le64 reserved;
    NCrypto::XtsKeyBytes masterKey;
    std::array<uint8_t, 336> filler;
};

/// Sector 0 in versions 1 and 2. Once deciphered it holds the master key, so keep it `Wiped`.
struct DvtHeader {
    static constexpr uint32_t kEncrypted = 1;

    Le32 magic;
    Le32 version;
    Le32 flags;
    Le32 crc;
    DvtGeometry geometry;
    NCrypto::Salt salt;
    DvtKeyRecord keyRecord;

    bool IsEncrypted() const { return version == kVersionCrc && (flags & kEncrypted) != 0; }
};
static_assert(sizeof(DvtHeader) == kDiskSectorSize);

/// The checksums of a header as it is stored, each computed with its own field at 0.
uint32_t HeaderByteSum(DvtHeader header);
uint32_t HeaderCrc(DvtHeader header);

/// Marks the header encrypted and gives it a new master key.
HRESULT AddMasterKey(DvtHeader& header, NCrypto::RandomPool& pool);

/// Enciphers the header under a new salt. E_FAIL for a password that gives no key.
HRESULT EncipherHeader(DvtHeader& header, StringView password, NCrypto::RandomPool& pool);

/// ERR_DVT_PASSWORD_ERROR for any password but the right one; the header is then of no further use.
HRESULT DecipherHeader(DvtHeader& header, StringView password);

} // namespace NDVT
