/*
 * Turns a password into one scrypt key for the archive and derives from it, by HMAC over a small
 * record, the block keys and the checks that locks carry. Close stores a check, and Opens
 * recomputes it from the same fields and compares. The fields that enter the record must therefore
 * be final before Close, while BlockKey can run earlier because it uses the lock's id alone.
 */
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
// The cost and block size take 128 * 8 * 65536 bytes, or 64 MiB, and OpenSSL refuses to run if
// these and its smaller buffers exceed the limit.
constexpr uint64_t kScryptMemoryLimit = 128 * MiB;

// Its raw bytes are the HMAC message, so field order and widths are part of the format. The
// purpose keeps a key and a check for the same id apart.
struct Derivation {
    static constexpr char kKey = 'K';
    static constexpr char kItemCheck = 'C';
    static constexpr char kDirectoryCheck = 'D';

    char purpose;
    decltype(Lock::id) id;
    Le64 size;
    uint8_t chunkShift;
};
// Padding would bring indeterminate bytes into the HMAC and make its result unrepeatable.
static_assert(sizeof(Derivation) == 26);

Key Derive(const Key& key, const Derivation& derivation)
{
    Key derived;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), BytesOf(derivation).data(),
              sizeof derivation, derived.data(), nullptr))
        throw std::bad_alloc();
    return derived;
}

using Check = decltype(Lock::check);

Check DeriveCheck(const Key& key, const Derivation& derivation)
{
    return *RecordAt<Check>(Derive(key, derivation));
}

Check CheckOf(const Key& key, const Item& item)
{
    return DeriveCheck(key, {Derivation::kItemCheck, item.lock->id, item.size, item.chunkShift});
}

Check CheckOf(const Key& key, const Header& header)
{
    return DeriveCheck(
        key, {Derivation::kDirectoryCheck, header.directoryLock.id, header.commentSize, header.chunkShift});
}

bool AreEqualInConstantTime(const Check& one, const Check& other)
{
    return CRYPTO_memcmp(one.data(), other.data(), one.size()) == 0;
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

void PasswordKey::Close(Item& item) const
{
    item.lock->check = CheckOf(key_, item);
}

void PasswordKey::Close(Header& header) const
{
    header.directoryLock.check = CheckOf(key_, header);
}

bool PasswordKey::Opens(const Item& item) const
{
    return AreEqualInConstantTime(item.lock->check, CheckOf(key_, item));
}

bool PasswordKey::Opens(const Header& header) const
{
    return AreEqualInConstantTime(header.directoryLock.check, CheckOf(key_, header));
}

} // namespace NArchiveLib::NQpa
