#include "archivelib/qpa/keys.h"

#include "platform/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace NArchiveLib::NQpa {
namespace {

// They are fixed by the version, so that a file cannot choose how long it takes to open: 64 MiB, some 0.2 s.
constexpr uint64_t kScryptCost = 1 << 16;
constexpr uint64_t kScryptBlockSize = 8;
constexpr uint64_t kScryptLanes = 1;
constexpr uint64_t kScryptMemoryLimit = 128 * MiB;

struct Derivation {
    static constexpr char kKey = 'K';
    static constexpr char kCheck = 'C';

    char purpose;
    decltype(Lock::id) id;
    Le64 size;
    uint8_t chunkShift;
};
static_assert(sizeof(Derivation) == 26);

Key Derive(const Key& key, const Derivation& derivation)
{
    Key derived;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), BytesOf(derivation).data(),
              sizeof derivation, derived.data(), nullptr))
        throw std::bad_alloc();
    return derived;
}

} // namespace

PasswordKey::PasswordKey(std::wstring_view password, const Salt& salt)
{
    const SecretText utf16(NPlatform::FromWide(password));
    const ByteView text = BytesOf(utf16.View());
    if (!EVP_PBE_scrypt(TextOf(text).data(), text.size(), salt.data(), salt.size(), kScryptCost,
                        kScryptBlockSize, kScryptLanes, kScryptMemoryLimit, key_.data(), key_.size()))
        throw std::bad_alloc();
}

Key PasswordKey::BlockKey(const Lock& lock) const
{
    return Derive(key_, {Derivation::kKey, lock.id, 0, 0});
}

void PasswordKey::Close(Lock& lock, uint64_t size, uint8_t chunkShift) const
{
    const Key check = Derive(key_, {Derivation::kCheck, lock.id, size, chunkShift});
    std::copy_n(check.begin(), lock.check.size(), lock.check.begin());
}

bool PasswordKey::Opens(const Lock& lock, uint64_t size, uint8_t chunkShift) const
{
    Lock own = lock;
    Close(own, size, chunkShift);
    return CRYPTO_memcmp(own.check.data(), lock.check.data(), lock.check.size()) == 0;
}

} // namespace NArchiveLib::NQpa
