// One block to a register.

#define ENGINE_CODE [[gnu::target("aes,pclmul")]]

#include "crypto/engines/vector_engine.h"

#include "platform/processor.h"

namespace NCrypto {
namespace {

// The operations that `CipherUnits` needs, for a single lane: `power` alone is the exponent.
struct Lanes {
    using Vector = __m128i;

    ENGINE_CODE static Vector Repeat(__m128i block) { return block; }

    ENGINE_CODE static Vector Round(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm_aesenc_si128(state, key) : _mm_aesdec_si128(state, key);
    }

    ENGINE_CODE static Vector LastRound(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm_aesenclast_si128(state, key) : _mm_aesdeclast_si128(state, key);
    }

    ENGINE_CODE static Vector TimesAlpha(Vector tweak, int power)
    {
        // The top `power` bits of each 64-bit half. A power of 0 shifts by 64, which this
        // instruction answers with zero, so the tweak stays unchanged.
        const Vector carries = _mm_srli_epi64(tweak, 64 - power);
        // The low half's carries move up into the high half. Those of the high half, picked by the
        // selector 1, are multiplied by the feedback and come back in at the bottom.
        return _mm_slli_epi64(tweak, power) ^ _mm_bslli_si128(carries, 8) ^
               _mm_clmulepi64_si128(carries, _mm_set1_epi64x(kTweakFeedback), 1);
    }
};

} // namespace

const AesEngine kAesNiEngine = VectorEngine<Lanes>("AesNi", NPlatform::HasAesNi);

} // namespace NCrypto
