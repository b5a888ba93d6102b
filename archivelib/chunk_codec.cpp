#include "archivelib/chunk_codec.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <utility>

namespace NArchiveLib {
namespace {

template <class Context>
Context* OrThrow(Context* context)
{
    if (!context)
        throw std::bad_alloc();
    return context;
}

} // namespace

void FreeContext::operator()(ZSTD_CCtx* context) const
{
    ZSTD_freeCCtx(context);
}

void FreeContext::operator()(ZSTD_DCtx* context) const
{
    ZSTD_freeDCtx(context);
}

void FreeContext::operator()(EVP_CIPHER_CTX* context) const
{
    EVP_CIPHER_CTX_free(context);
}

ChunkCompressor::ChunkCompressor(int level) : context_(OrThrow(ZSTD_createCCtx())), level_(level) {}

std::optional<size_t> ChunkCompressor::Compress(ByteView chunk, MutableByteView packed)
{
    const size_t size =
        ZSTD_compressCCtx(context_.get(), packed.data(), packed.size(), chunk.data(), chunk.size(), level_);
    return ZSTD_isError(size) ? std::nullopt : std::optional(size);
}

ChunkDecompressor::ChunkDecompressor() : context_(OrThrow(ZSTD_createDCtx())) {}

bool ChunkDecompressor::Decompress(ByteView packed, MutableByteView chunk)
{
    return ZSTD_decompressDCtx(context_.get(), chunk.data(), chunk.size(), packed.data(), packed.size()) ==
           chunk.size();
}

ChunkCipher::ChunkCipher(const Key& key) : context_(OrThrow(EVP_CIPHER_CTX_new()))
{
    if (!EVP_CipherInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, kEncrypt))
        throw std::runtime_error("AES-256-GCM is not available");
}

HRESULT ChunkCipher::Seal(const Nonce& nonce, ByteView context, MutableByteView chunk, Tag& tag)
{
    const bool sealed =
        Run(kEncrypt, nonce, context, chunk) && Finish() &&
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag.data()) > 0;
    return sealed ? S_OK : E_FAIL;
}

bool ChunkCipher::Unseal(const Nonce& nonce, ByteView context, MutableByteView chunk, const Tag& tag)
{
    Tag expected = tag;
    const bool sound =
        Run(kDecrypt, nonce, context, chunk) &&
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, sizeof expected, expected.data()) > 0 &&
        Finish();
    if (!sound)
        SecureWipe(chunk.data(), chunk.size());
    return sound;
}

bool ChunkCipher::Run(Direction direction, const Nonce& nonce, ByteView context, MutableByteView chunk)
{
    const auto feed = [&](ByteView input, uint8_t* output) {
        int written = 0;
        return input.empty() || (std::in_range<int>(input.size()) &&
                                 EVP_CipherUpdate(context_.get(), output, &written, input.data(),
                                                  static_cast<int>(input.size())));
    };
    return EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce.data(), direction) &&
           feed(context, nullptr) && feed(chunk, chunk.data());
}

bool ChunkCipher::Finish()
{
    std::array<uint8_t, EVP_MAX_BLOCK_LENGTH> nothing;
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), nothing.data(), &written) > 0;
}

} // namespace NArchiveLib
