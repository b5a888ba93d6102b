// AES on the processor's own instructions, written once for registers of one, two or four blocks.
//
// An AES instruction takes several cycles, but a new one can start in each, so XTS keeps eight registers in
// flight. Every block's tweak is worked out from its unit's first, so that none waits for the one before.
//
// The file that includes this defines `ENGINE_CODE`, the attribute that allows its instructions. Flags for
// the whole file would not do: they would reach inline functions that the rest of the library shares.
#pragma once

#include "crypto/engines/engine.h"

#include <immintrin.h>

namespace NCrypto {
namespace {

using enum Direction;

ENGINE_CODE __m128i RoundKey(const AesKeySchedule& schedule, size_t round)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.roundKeys.data()) + round);
}

template <Direction kDirection>
ENGINE_CODE __m128i Cipher(__m128i block, const AesKeySchedule& schedule, size_t rounds)
{
    block ^= RoundKey(schedule, 0);
#pragma GCC unroll 14
    for (size_t round = 1; round < rounds; ++round) {
        const __m128i key = RoundKey(schedule, round);
        block = kDirection == Encrypt ? _mm_aesenc_si128(block, key) : _mm_aesdec_si128(block, key);
    }
    const __m128i key = RoundKey(schedule, rounds);
    return kDirection == Encrypt ? _mm_aesenclast_si128(block, key) : _mm_aesdeclast_si128(block, key);
}

template <Direction kDirection>
ENGINE_CODE void CipherBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()),
                     Cipher<kDirection>(block, schedule, schedule.Rounds()));
}

/// `Lanes` supplies a `Vector` of blocks and these operations on all of them at once:
///   Repeat(block)              the block in every lane
///   Round, LastRound           a round of the cipher in either direction
///   TimesAlpha(tweak, power)   lane n multiplied by α to the power of `power` + n
template <class Lanes, Direction kDirection>
ENGINE_CODE void CipherUnits(const XtsKey& key, MutableByteView units, uint64_t unit)
{
    using Vector = typename Lanes::Vector;
    constexpr size_t kRounds = 14;
    constexpr size_t kInFlight = 8;
    constexpr size_t kBlocksPerVector = sizeof(Vector) / kAesBlockSize;

    const AesKeySchedule& schedule = kDirection == Encrypt ? key.dataEncryption : key.dataDecryption;
    Vector tweaks[kInFlight];
    for (; !units.empty(); units = units.subspan(kXtsUnitSize), ++unit) {
        const __m128i number = _mm_cvtsi64_si128(static_cast<int64_t>(unit));
        const Vector firstTweak = Lanes::Repeat(Cipher<Encrypt>(number, key.tweakEncryption, kRounds));

#pragma GCC unroll 4
        for (size_t block = 0; block < kXtsUnitSize / kAesBlockSize; block += kInFlight * kBlocksPerVector) {
            uint8_t* const data = units.data() + block * kAesBlockSize;
            Vector states[kInFlight];
            Vector roundKey = Lanes::Repeat(RoundKey(schedule, 0));
#pragma GCC unroll 8
            for (size_t index = 0; index < kInFlight; ++index) {
                Vector input;
                std::memcpy(&input, data + index * sizeof input, sizeof input);
                tweaks[index] =
                    Lanes::TimesAlpha(firstTweak, static_cast<int>(block + index * kBlocksPerVector));
                states[index] = input ^ tweaks[index] ^ roundKey;
            }
            for (size_t round = 1; round < kRounds; ++round) {
                roundKey = Lanes::Repeat(RoundKey(schedule, round));
#pragma GCC unroll 8
                for (Vector& state : states)
                    state = Lanes::Round(kDirection, state, roundKey);
            }
            roundKey = Lanes::Repeat(RoundKey(schedule, kRounds));
#pragma GCC unroll 8
            for (size_t index = 0; index < kInFlight; ++index) {
                const Vector output = Lanes::LastRound(kDirection, states[index], roundKey ^ tweaks[index]);
                std::memcpy(data + index * sizeof output, &output, sizeof output);
            }
        }
    }
    SecureWipe(tweaks, sizeof tweaks);
}

template <class Lanes>
constexpr AesEngine VectorEngine(std::string_view name, bool (*isUsable)())
{
    return {name,
            isUsable,
            CipherBlock<Encrypt>,
            CipherBlock<Decrypt>,
            CipherUnits<Lanes, Encrypt>,
            CipherUnits<Lanes, Decrypt>};
}

} // namespace
} // namespace NCrypto
