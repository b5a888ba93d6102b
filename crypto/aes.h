// AES (FIPS-197), one block at a time. Nothing here has state of its own, so any number of threads may share
// a schedule. Its owner wipes it: see `Wiped`.
#pragma once

#include "tarvolo/types.h"

namespace NCrypto {

inline constexpr size_t kAesBlockSize = 16;

using AesBlockView = std::span<const uint8_t, kAesBlockSize>;
using MutableAesBlockView = std::span<uint8_t, kAesBlockSize>;

/// The round keys in the order of their use; for decryption, those of the equivalent inverse cipher. A
/// zeroed schedule has no key, and the block functions refuse it.
struct AesKeySchedule {
    std::array<uint32_t, 60> roundKeys; ///< Four key bytes each, the first in the low bits.
    uint32_t info;                      ///< Its low byte is 16 times the number of rounds.

    size_t Rounds() const { return static_cast<uint8_t>(info) / kAesBlockSize; }
};

enum AesResult { kAesDone = 0, kAesBadKeyLength = 1, kAesNoKey = -1 };

AesResult AesEncryptKey256(std::span<const uint8_t, 32> key, AesKeySchedule& out);
AesResult AesDecryptKey128(std::span<const uint8_t, 16> key, AesKeySchedule& out);
AesResult AesDecryptKey192(std::span<const uint8_t, 24> key, AesKeySchedule& out);
AesResult AesDecryptKey256(std::span<const uint8_t, 32> key, AesKeySchedule& out);

/// Takes the first `keyLength` bytes, or bits, of `key`. A length that AES lacks leaves `out` as it was.
AesResult AesDecryptKey(ByteView key, int keyLength, AesKeySchedule& out);

struct AesEngine;

/// The fastest implementation that this processor can run.
const AesEngine& FastestAesEngine();

/// `in` and `out` may be the same block. A schedule without a key leaves `out` as it was.
AesResult AesEncryptBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule,
                          const AesEngine& engine = FastestAesEngine());
AesResult AesDecryptBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule,
                          const AesEngine& engine = FastestAesEngine());

} // namespace NCrypto
