// The cipher of RAR 5: AES-256 in CBC mode, keyed by PBKDF2-HMAC-SHA-256 over password and salt. The same
// derivation, run further, gives a value that tells a wrong password and a key for the checksums of items.
#pragma once

#include "archivelib/rar/rar5_format.h"
#include "frame/secret.h"
#include "tarvolo/status.h"

namespace NRar5 {

inline constexpr size_t kCipherBlockSize = 16;
/// RAR refuses more rounds than 2 to this power.
inline constexpr uint8_t kLargestKdfPower = 24;

struct Keys {
    SecretBytes<32> key;
    SecretBytes<32> hashKey;
    SecretBytes<8> check;
};

/// Slow by design: keep the keys for as long as salt and power stay the same. E_INVALIDARG for a power that
/// RAR would refuse.
HRESULT DeriveKeys(std::string_view passwordUtf8, const Salt& salt, uint8_t kdfPower, Keys& keys);

/// False only when the value is sound and differs from the one of the password.
bool PasswordFits(const Keys& keys, const PasswordCheck& check);
/// The check value of an encryption record, for a writer.
PasswordCheck CheckOf(const Keys& keys);

/// In place, whole blocks.
HRESULT Decrypt(const Keys& keys, const Vector& vector, MutableByteView data);
HRESULT Encrypt(const Keys& keys, const Vector& vector, MutableByteView data);

/// What the checksums of an item become when its encryption record asks for tweaked ones.
uint32_t TweakedCrc(const Keys& keys, uint32_t crc);
Blake2spDigest TweakedDigest(const Keys& keys, const Blake2spDigest& digest);

} // namespace NRar5
