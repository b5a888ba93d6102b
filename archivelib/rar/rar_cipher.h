// The cipher of RAR 2.9 to 4: AES-128 in CBC mode, keyed by many rounds of SHA-1 over password and salt.
#pragma once

#include "archivelib/rar/rar_format.h"
#include "frame/secret.h"
#include "tarvolo/status.h"

namespace NRar {

inline constexpr size_t kCipherBlockSize = 16;

struct CipherKey {
    std::array<uint8_t, kCipherBlockSize> key;
    std::array<uint8_t, kCipherBlockSize> firstVector;
};

/// Slow by design: keep the key for as long as the salt stays the same. The salt may be empty.
HRESULT DeriveKey(StringView password, ByteView salt, CipherKey& key);

/// AES in CBC mode, with a key of 16 or 32 bytes, in place on whole blocks.
HRESULT CipherCbc(ByteView key, ByteView vector, MutableByteView data, bool encrypt);

/// Decrypts, in place, whole blocks from the start of a header or of an item's data.
HRESULT Decrypt(const CipherKey& key, MutableByteView data);

} // namespace NRar
