// Two blocks to a register.

#define ENGINE_CODE [[gnu::target("aes,pclmul,avx2,vaes,vpclmulqdq")]]

#include "crypto/engines/vector_engine.h"

#include "platform/processor.h"

namespace NCrypto {
namespace {

struct Lanes {
    using Vector = __m256i;

    // Both lanes get the same block, since one round key or first tweak serves them all.
    ENGINE_CODE static Vector Repeat(__m128i block) { return _mm256_broadcastsi128_si256(block); }

    ENGINE_CODE static Vector Round(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm256_aesenc_epi128(state, key) : _mm256_aesdec_epi128(state, key);
    }

    ENGINE_CODE static Vector LastRound(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm256_aesenclast_epi128(state, key)
                                    : _mm256_aesdeclast_epi128(state, key);
    }

    ENGINE_CODE static Vector TimesAlpha(Vector tweak, int power)
    {
        // The upper lane is one power ahead, and the two 64-bit halves of a lane share theirs:
        // `power` 2 gives 2, 2, 3, 3.
        const Vector powers = power + Vector{0, 0, 1, 1};
        // Each element has its own shift count. For power 0 it is 64, which yields zero and so no
        // carry.
        const Vector carries = _mm256_srlv_epi64(tweak, 64 - powers);
        // The byte shift and the carry-less product stay within their 128-bit lanes, so no carry
        // passes from one block's tweak to another's.
        return _mm256_sllv_epi64(tweak, powers) ^ _mm256_bslli_epi128(carries, 8) ^
               _mm256_clmulepi64_epi128(carries, _mm256_set1_epi64x(kTweakFeedback), 1);
    }
};

} // namespace

const AesEngine kVaes256Engine = VectorEngine<Lanes>("Vaes256", NPlatform::HasVaes256);

} // namespace NCrypto
