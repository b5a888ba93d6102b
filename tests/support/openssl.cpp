#include "support/openssl.h"

#include "frame/endian.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace NTest {
namespace {

constexpr size_t kUnitSize = 512;
constexpr int kIterations = 1000;

void MustBeDone(bool done)
{
    if (!done)
        throw std::runtime_error("OpenSSL refused");
}

auto NewCipherContext()
{
    return std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
}

} // namespace

Bytes OpenSslXts(Ciphering direction, ByteView key, ByteView data, uint64_t firstUnit)
{
    const auto context = NewCipherContext();
    const bool encrypts = direction == Ciphering::Encrypt;
    MustBeDone(EVP_CipherInit_ex(context.get(), EVP_aes_256_xts(), nullptr, key.data(), nullptr, encrypts));

    Bytes result(data.size());
    for (size_t offset = 0; offset < data.size(); offset += kUnitSize) {
        const std::array<Le64, 2> tweak{firstUnit + offset / kUnitSize, 0};
        int size = static_cast<int>(std::min(kUnitSize, data.size() - offset));
        MustBeDone(
            EVP_CipherInit_ex(context.get(), nullptr, nullptr, nullptr, BytesOf(tweak).data(), encrypts));
        MustBeDone(EVP_CipherUpdate(context.get(), &result[offset], &size, &data[offset], size));
    }
    return result;
}

Bytes OpenSslAesEcb(ByteView key, ByteView data)
{
    const auto context = NewCipherContext();
    const std::string cipher = "aes-" + std::to_string(key.size() * 8) + "-ecb";
    MustBeDone(EVP_EncryptInit_ex(context.get(), EVP_get_cipherbyname(cipher.c_str()), nullptr, key.data(),
                                  nullptr));
    Bytes result(data.size());
    int size = static_cast<int>(data.size());
    MustBeDone(EVP_EncryptUpdate(context.get(), result.data(), &size, data.data(), size));
    return result;
}

Bytes OpenSslPbkdf2(std::string_view password, ByteView salt)
{
    Bytes key(SHA512_DIGEST_LENGTH);
    MustBeDone(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                 static_cast<int>(salt.size()), kIterations, EVP_sha512(),
                                 SHA512_DIGEST_LENGTH, key.data()));
    return key;
}

Bytes OpenSslHmacSha512(ByteView key, ByteView message)
{
    Bytes digest(SHA512_DIGEST_LENGTH);
    MustBeDone(HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
                    digest.data(), nullptr));
    return digest;
}

Bytes OpenSslSha512(ByteView message)
{
    Bytes digest(SHA512_DIGEST_LENGTH);
    MustBeDone(SHA512(message.data(), message.size(), digest.data()));
    return digest;
}

} // namespace NTest
