/*
 * Turns a password and salt into an AES key and first vector, and runs AES in CBC mode through
 * OpenSSL. DeriveKey feeds one running SHA-1 with a seed and a growing counter, and
 * SpoilHashedBlocks may alter that seed between rounds, so the rounds must run in order. Its
 * CipherKey is what Decrypt passes on to CipherCbc, which keeps no state between calls.
 */
#include "archivelib/rar/rar_cipher.h"

#include "frame/blocks.h"
#include "frame/bytes.h"

#include <memory>
#include <openssl/evp.h>

namespace NRar {
namespace {

constexpr size_t kLongestPassword = 127;
constexpr uint32_t kRounds = 0x40000;
constexpr uint32_t kRoundsPerVectorByte = kRounds / kCipherBlockSize;
constexpr size_t kCounterSize = 3;
constexpr size_t kSha1BlockSize = 64;

using Sha1Digest = SecretBytes<20>;
using Hash = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Hash NewHash()
{
    return {EVP_MD_CTX_new(), EVP_MD_CTX_free};
}

// Finishing a digest ends its context, so a copy is finished and the running hash can go on.
bool DigestSoFar(const Hash& hash, Sha1Digest& digest)
{
    const Hash copy = NewHash();
    return copy && EVP_MD_CTX_copy_ex(copy.get(), hash.get()) &&
           EVP_DigestFinal_ex(copy.get(), digest.data(), nullptr);
}

/// Replaces a block by the last sixteen words of its SHA-1 message schedule.
void ReplaceBySchedule(MutableByteView block)
{
    constexpr size_t kWords = 16;
    Wiped<std::array<uint32_t, 80>> schedule;
    for (size_t at = 0; at < kWords; ++at)
        schedule[at] = *RecordAt<Be32>(block, at * sizeof(Be32));
    for (size_t at = kWords; at < schedule.size(); ++at)
        schedule[at] =
            std::rotl(schedule[at - 3] ^ schedule[at - 8] ^ schedule[at - 14] ^ schedule[at - 16], 1);
    // The words were read as big-endian but go back as little-endian.
    auto out = block.begin();
    for (const Le32 word : std::span(schedule).last(kWords))
        out = std::ranges::copy(BytesOf(word), out).out;
}

/// RAR's SHA-1 works in place on each block of its input after the first that the input completes, so a
/// long password changes from round to round. Every archive made with one depends on that.
void SpoilHashedBlocks(MutableByteView input, uint64_t hashedBefore)
{
    // A password of 60 characters and 8 bytes of salt make a seed of 128 bytes, 131 with the
    // counter. Round 0 changes bytes 64 to 127; round 1 starts with 3 bytes pending, so it changes
    // 61 to 124. A seed of at most 64 bytes never changes.
    const size_t first = kSha1BlockSize - hashedBefore % kSha1BlockSize;
    for (size_t at = first; at + kSha1BlockSize <= input.size(); at += kSha1BlockSize)
        ReplaceBySchedule(input.subspan(at, kSha1BlockSize));
}

} // namespace

HRESULT DeriveKey(StringView password, ByteView salt, CipherKey& key)
{
    SecretBytes<kLongestPassword * sizeof(Le16) + sizeof(Salt) + kCounterSize> storage;
    auto end = storage.begin();
    for (const Le16 character : password.substr(0, kLongestPassword))
        end = std::ranges::copy(BytesOf(character), end).out;
    end = std::ranges::copy(salt.first(std::min(salt.size(), sizeof(Salt))), end).out;
    const MutableByteView seed(storage.begin(), end);
    const ByteView seedAndCounter(storage.begin(), end + kCounterSize);

    const Hash hash = NewHash();
    if (!hash || !EVP_DigestInit_ex(hash.get(), EVP_sha1(), nullptr))
        return E_FAIL;
    Sha1Digest digest;
    for (uint32_t round = 0; round < kRounds; ++round) {
        const Le32 counter = round;
        std::ranges::copy(BytesOf(counter).first(kCounterSize), end);
        if (!EVP_DigestUpdate(hash.get(), seedAndCounter.data(), seedAndCounter.size()))
            return E_FAIL;
        // The hash has already taken this round's bytes, so the next round is the first to see the
        // change.
        SpoilHashedBlocks(seed, uint64_t{round} * seedAndCounter.size());
        // True at rounds 0, 16384, 32768 and so on, sixteen times in all, once for each byte of
        // the vector.
        if (round % kRoundsPerVectorByte == 0) {
            if (!DigestSoFar(hash, digest))
                return E_FAIL;
            key.firstVector[round / kRoundsPerVectorByte] = digest.back();
        }
    }
    // Key byte 0 comes from digest byte 3, byte 1 from 2 and byte 4 from 7; the digest's last four
    // bytes do not enter the key.
    if (!DigestSoFar(hash, digest))
        return E_FAIL;
    // The key is the digest's first words, each with its bytes reversed.
    for (size_t at = 0; at < key.key.size(); ++at)
        key.key[at] = digest[at ^ (sizeof(uint32_t) - 1)];
    return S_OK;
}

HRESULT CipherCbc(ByteView key, ByteView vector, MutableByteView data, bool encrypt)
{
    if (data.size() % kCipherBlockSize != 0 || !std::in_range<int>(data.size()) ||
        vector.size() != kCipherBlockSize || (key.size() != 16 && key.size() != 32))
        return E_INVALIDARG;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(),
                                                                                 EVP_CIPHER_CTX_free);
    int done = 0;
    // With padding off, the update puts out every whole block, so no final call is needed.
    const bool worked =
        cipher &&
        EVP_CipherInit_ex(cipher.get(), key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr,
                          key.data(), vector.data(), encrypt) &&
        EVP_CIPHER_CTX_set_padding(cipher.get(), 0) &&
        EVP_CipherUpdate(cipher.get(), data.data(), &done, data.data(), static_cast<int>(data.size()));
    return worked ? S_OK : E_FAIL;
}

HRESULT Decrypt(const CipherKey& key, MutableByteView data)
{
    return CipherCbc(key.key, key.firstVector, data, false);
}

} // namespace NRar
