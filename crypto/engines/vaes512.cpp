// Four blocks to a register.

#define ENGINE_CODE [[gnu::target("aes,pclmul,avx512f,avx512bw,vaes,vpclmulqdq")]]

#include "crypto/engines/vector_engine.h"

#include "platform/processor.h"

namespace NCrypto {
namespace {

// GCC 12 sees uninitialised values in the forms of these instructions that take no mask (its bug 105593).
constexpr __mmask16 kAll32 = 0xFFFF;
// One bit for each 64-bit element. With all bits set, the zeroing forms below clear nothing and
// act as the plain instructions do.
constexpr __mmask8 kAll64 = 0xFF;

struct Lanes {
    using Vector = __m512i;

    // This form counts in 32-bit elements, of which there are 16, hence the wider mask.
    ENGINE_CODE static Vector Repeat(__m128i block) { return _mm512_maskz_broadcast_i32x4(kAll32, block); }

    ENGINE_CODE static Vector Round(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm512_aesenc_epi128(state, key) : _mm512_aesdec_epi128(state, key);
    }

    ENGINE_CODE static Vector LastRound(Direction direction, Vector state, Vector key)
    {
        return direction == Encrypt ? _mm512_aesenclast_epi128(state, key)
                                    : _mm512_aesdeclast_epi128(state, key);
    }

    ENGINE_CODE static Vector TimesAlpha(Vector tweak, int power)
    {
        // Lane n is n powers ahead of lane 0: `power` 4 gives the exponents 4 to 7, each twice for
        // the two halves of a lane. The next register then goes on from 8.
        const Vector powers = power + Vector{0, 0, 1, 1, 2, 2, 3, 3};
        // A count of 64, from power 0, gives zero here, so the first block keeps its tweak.
        const Vector carries = _mm512_maskz_srlv_epi64(kAll64, tweak, 64 - powers);
        // Carries move only between the halves of their own lane, and the top half's return at the
        // bottom through the feedback.
        return _mm512_maskz_sllv_epi64(kAll64, tweak, powers) ^ _mm512_bslli_epi128(carries, 8) ^
               _mm512_clmulepi64_epi128(carries, _mm512_set1_epi64(kTweakFeedback), 1);
    }
};

} // namespace

const AesEngine kVaes512Engine = VectorEngine<Lanes>("Vaes512", NPlatform::HasVaes512);

} // namespace NCrypto
