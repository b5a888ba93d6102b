/*
 * Derives the keys of a password with OpenSSL and puts them to use. `DeriveKeys` has to fill
 * `Keys` first; the other functions only read them. `key` serves the block cipher, `hashKey` the
 * HMAC that alters checksums, and `check` is compared with an encryption record or written to one.
 */
#include "archivelib/rar/rar5_cipher.h"

#include "archivelib/rar/rar_cipher.h"
#include "frame/endian.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace NRar5 {
namespace {

/// The check value and the hash key come from 16 and 32 rounds beyond the key.
constexpr unsigned kRoundsToHashKey = 16;
constexpr unsigned kRoundsToCheck = 32;
constexpr size_t kCheckSize = 8;

bool Pbkdf2(std::string_view password, const Salt& salt, uint64_t rounds, MutableByteView out)
{
    // The rounds fit an int: `DeriveKeys` lets through at most 2 to the power of 24, plus 32.
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                             static_cast<int>(out.size()), out.data()) == 1;
}

SecretBytes<32> Hmac(const Keys& keys, ByteView message)
{
    SecretBytes<32> digest;
    unsigned size = 0;
    // The callers return plain checksums with no room for a status, so a failure leaves as an
    // exception.
    if (!HMAC(EVP_sha256(), keys.hashKey.data(), static_cast<int>(keys.hashKey.size()), message.data(),
              message.size(), digest.data(), &size))
        throw std::bad_alloc();
    return digest;
}

std::array<uint8_t, 4> CheckSum(ByteView check)
{
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(check.data(), check.size(), digest.data());
    std::array<uint8_t, 4> sum;
    std::copy_n(digest.begin(), sum.size(), sum.begin());
    return sum;
}

} // namespace

HRESULT DeriveKeys(std::string_view passwordUtf8, const Salt& salt, uint8_t kdfPower, Keys& keys)
{
    if (kdfPower > kLargestKdfPower)
        return E_INVALIDARG;
    const uint64_t rounds = uint64_t{1} << kdfPower;
    SecretBytes<32> checkValue;
    // Each call starts again from the first round, so power 15 costs 32768, 32784 and 32800
    // rounds. A failure may leave `keys` partly filled.
    if (!Pbkdf2(passwordUtf8, salt, rounds, keys.key) ||
        !Pbkdf2(passwordUtf8, salt, rounds + kRoundsToHashKey, keys.hashKey) ||
        !Pbkdf2(passwordUtf8, salt, rounds + kRoundsToCheck, checkValue))
        return E_OUTOFMEMORY;
    keys.check = {};
    // Folds 32 bytes into 8: bytes 0, 8, 16 and 24 all go into `check[0]`. The field is cleared
    // first because `keys` may hold an earlier result.
    for (size_t at = 0; at < checkValue.size(); ++at)
        keys.check[at % kCheckSize] ^= checkValue[at];
    return S_OK;
}

bool PasswordFits(const Keys& keys, const PasswordCheck& check)
{
    const ByteView value = ByteView(check).first(kCheckSize);
    // When the four-byte sum does not match, the stored value is damaged and proves nothing
    // against the password.
    if (!std::ranges::equal(CheckSum(value), ByteView(check).subspan(kCheckSize)))
        return true;
    return std::ranges::equal(value, keys.check);
}

PasswordCheck CheckOf(const Keys& keys)
{
    PasswordCheck check;
    std::ranges::copy(keys.check, check.begin());
    std::ranges::copy(CheckSum(keys.check), check.begin() + kCheckSize);
    return check;
}

HRESULT Decrypt(const Keys& keys, const Vector& vector, MutableByteView data)
{
    return NRar::CipherCbc(keys.key, vector, data, false);
}

HRESULT Encrypt(const Keys& keys, const Vector& vector, MutableByteView data)
{
    return NRar::CipherCbc(keys.key, vector, data, true);
}

uint32_t TweakedCrc(const Keys& keys, uint32_t crc)
{
    const SecretBytes<32> digest = Hmac(keys, BytesOf(Le32(crc)));
    uint32_t tweaked = 0;
    // XORs the digest as eight little-endian 32-bit numbers; byte 5, for example, lands in bits 8
    // to 15.
    for (size_t at = 0; at < digest.size(); ++at)
        tweaked ^= uint32_t{digest[at]} << (at % 4 * 8);
    return tweaked;
}

Blake2spDigest TweakedDigest(const Keys& keys, const Blake2spDigest& digest)
{
    const SecretBytes<32> tweaked = Hmac(keys, digest);
    Blake2spDigest result;
    std::ranges::copy(tweaked, result.begin());
    return result;
}

} // namespace NRar5
