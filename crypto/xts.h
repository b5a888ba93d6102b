// XTS-AES-256 (IEEE 1619) over data units of 512 bytes, and its key from a password. Any number of threads
// may share a key. Its owner wipes it: see `Wiped`.
#pragma once

#include "crypto/aes.h"
#include "crypto/pbkdf2.h"

namespace NCrypto {

inline constexpr size_t kXtsUnitSize = 512;

/// The data key, then the tweak key.
using XtsKeyBytes = std::array<uint8_t, 64>;

struct XtsKey {
    AesKeySchedule dataEncryption;
    AesKeySchedule tweakEncryption;
    AesKeySchedule dataDecryption;
};

/// Wipes `keyBytes`.
void SetupXtsKey(XtsKey& key, XtsKeyBytes& keyBytes);

/// Refuses, and leaves the key as it was, unless the password has 1 to 128 characters and fewer than 256
/// bytes in the ANSI code page.
[[nodiscard]] bool KeyFromPassword(XtsKey& key, StringView password, const Salt& salt);

/// In place. The buffer begins with data unit `firstUnit`, and its last unit may be short; bytes after its
/// last whole block stay as they are.
void XtsEncrypt(const XtsKey& key, MutableByteView buffer, uint64_t firstUnit,
                const AesEngine& engine = FastestAesEngine());
void XtsDecrypt(const XtsKey& key, MutableByteView buffer, uint64_t firstUnit,
                const AesEngine& engine = FastestAesEngine());

} // namespace NCrypto
