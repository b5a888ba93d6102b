// Compressing and encrypting chunks that can each be read without the others. An object is for one thread at
// a time, and making one throws when memory runs out.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <memory>
#include <optional>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;
struct evp_cipher_ctx_st;

namespace NArchiveLib {

struct FreeContext {
    void operator()(ZSTD_CCtx_s* context) const;
    void operator()(ZSTD_DCtx_s* context) const;
    void operator()(evp_cipher_ctx_st* context) const;
};

class ChunkCompressor {
public:
    /// A level of zstd's; the negative ones are the fastest.
    explicit ChunkCompressor(int level);

    /// The size of the frame written to `packed`. Nothing when it does not fit, so that a buffer shorter than
    /// the chunk also tells whether compressing pays.
    std::optional<size_t> Compress(ByteView chunk, MutableByteView packed);

private:
    std::unique_ptr<ZSTD_CCtx_s, FreeContext> context_;
    int level_;
};

class ChunkDecompressor {
public:
    ChunkDecompressor();

    /// False unless `packed` is sound and fills `chunk` exactly.
    [[nodiscard]] bool Decompress(ByteView packed, MutableByteView chunk);

private:
    std::unique_ptr<ZSTD_DCtx_s, FreeContext> context_;
};

/// AES-256-GCM, in place. Two chunks must never be sealed with the same key and nonce. `context` is
/// authenticated along with the chunk, but is not part of it.
class ChunkCipher {
public:
    using Key = std::array<uint8_t, 32>;
    using Nonce = std::array<uint8_t, 12>;
    using Tag = std::array<uint8_t, 16>;

    explicit ChunkCipher(const Key& key);

    HRESULT Seal(const Nonce& nonce, ByteView context, MutableByteView chunk, Tag& tag);
    /// False, with the chunk wiped, when anything differs from what was sealed.
    [[nodiscard]] bool Unseal(const Nonce& nonce, ByteView context, MutableByteView chunk, const Tag& tag);

private:
    enum Direction : int { kDecrypt = 0, kEncrypt = 1 };

    bool Run(Direction direction, const Nonce& nonce, ByteView context, MutableByteView chunk);
    bool Finish();

    std::unique_ptr<evp_cipher_ctx_st, FreeContext> context_;
};

} // namespace NArchiveLib
