// AES on the processor's own instructions, written once for registers of one, two or four blocks.
//
// An AES instruction takes several cycles, but a new one can start in each, so XTS keeps eight registers in
// flight. Every block's tweak is worked out from its unit's first, so that none waits for the one before, and
// ahead of its use: the next eight registers' during the rounds of these, the next unit's during this one.
//
// The file that includes this defines `ENGINE_CODE`, the attribute that allows its instructions. Flags for
// the whole file would not do: they would reach inline functions that the rest of the library shares.
#pragma once

#include "crypto/engines/engine.h"

#include <immintrin.h>

namespace NCrypto {
namespace {

using enum Direction;

constexpr size_t kXtsRounds = 14;
constexpr size_t kInFlight = 8;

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

ENGINE_CODE __m128i FirstTweak(const XtsKey& key, uint64_t unit)
{
    return Cipher<Encrypt>(_mm_cvtsi64_si128(static_cast<int64_t>(unit)), key.tweakEncryption, kXtsRounds);
}

/// `Lanes` supplies a `Vector` of blocks and these operations on all of them at once:
///   Repeat(block)              the block in every lane
///   Round, LastRound           a round of the cipher in either direction
///   TimesAlpha(tweak, power)   lane n multiplied by α to the power of `power` + n
template <class Lanes, Direction kDirection>
ENGINE_CODE void CipherUnits(const XtsKey& key, MutableByteView units, uint64_t unit)
{
    using Vector = typename Lanes::Vector;
    constexpr size_t kVectorsPerUnit = kXtsUnitSize / sizeof(Vector);
    constexpr int kLanes = sizeof(Vector) / kAesBlockSize;

    const AesKeySchedule& schedule = kDirection == Encrypt ? key.dataEncryption : key.dataDecryption;
    Vector tweaks[kVectorsPerUnit];
    __m128i nextUnitsTweak = FirstTweak(key, unit);
    for (; !units.empty(); units = units.subspan(kXtsUnitSize)) {
        const Vector firstTweak = Lanes::Repeat(nextUnitsTweak);
#pragma GCC unroll 8
        for (size_t index = 0; index < kInFlight; ++index)
            tweaks[index] = Lanes::TimesAlpha(firstTweak, static_cast<int>(index) * kLanes);
        if (units.size() > kXtsUnitSize)
            nextUnitsTweak = FirstTweak(key, ++unit);

#pragma GCC unroll 4
        for (size_t first = 0; first < kVectorsPerUnit; first += kInFlight) {
            uint8_t* const data = units.data() + first * sizeof(Vector);
            Vector states[kInFlight];
            Vector roundKey = Lanes::Repeat(RoundKey(schedule, 0));
#pragma GCC unroll 8
            for (size_t index = 0; index < kInFlight; ++index) {
                Vector input;
                std::memcpy(&input, data + index * sizeof input, sizeof input);
                states[index] = input ^ tweaks[first + index] ^ roundKey;
            }
#pragma GCC unroll 13
            for (size_t round = 1; round < kXtsRounds; ++round) {
                roundKey = Lanes::Repeat(RoundKey(schedule, round));
#pragma GCC unroll 8
                for (Vector& state : states)
                    state = Lanes::Round(kDirection, state, roundKey);
                const size_t ahead = first + kInFlight + round - 1;
                if (round <= kInFlight && ahead < kVectorsPerUnit)
                    tweaks[ahead] = Lanes::TimesAlpha(firstTweak, static_cast<int>(ahead) * kLanes);
            }
            roundKey = Lanes::Repeat(RoundKey(schedule, kXtsRounds));
#pragma GCC unroll 8
            for (size_t index = 0; index < kInFlight; ++index) {
                // The last round ends in an XOR with its key, which can take the tweak along.
                const Vector output =
                    Lanes::LastRound(kDirection, states[index], roundKey ^ tweaks[first + index]);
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
