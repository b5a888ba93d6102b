/*
 * Expands AES keys into schedules of round keys and passes single blocks to an engine. A
 * decryption schedule starts as the encryption one, is put in reverse order, and has its inner
 * keys mixed to suit the equivalent inverse cipher. The block functions first check that a
 * schedule holds a key, then leave the work to the engine they are given, by default the fastest
 * usable one.
 */
#include "crypto/aes.h"

#include "crypto/engines/engine.h"
#include "crypto/engines/tables.h"
#include "frame/bytes.h"
#include "frame/endian.h"

namespace NCrypto {
namespace {

constexpr size_t kWordsPerRound = kAesBlockSize / sizeof(uint32_t);

uint32_t SubWord(uint32_t word)
{
    // With the same word in all four places, each byte is substituted in its own row and no row
    // shifts.
    return LookUpColumn(kSBox, word, word, word, word);
}

uint32_t InvMixColumn(uint32_t word)
{
    // The round's table begins by undoing the S-box.
    const uint32_t substituted = SubWord(word);
    // The inverse S-box in `kDecryptRound` cancels the substitution above, which leaves only the
    // inverse column mix.
    return LookUpColumn(kDecryptRound, substituted, substituted, substituted, substituted);
}

AesResult ExpandForEncryption(ByteView key, AesKeySchedule& out)
{
    const size_t keyWords = key.size() / sizeof(uint32_t);
    // Keys of 4, 6 or 8 words give 10, 12 or 14 rounds.
    const size_t rounds = keyWords + 6;
    // This assignment also zeroes the round keys, so it must come before they are filled. For 14
    // rounds `info` is 224, which still fits its low byte.
    out = {.info = static_cast<uint32_t>(rounds * kAesBlockSize)};

    auto& words = out.roundKeys;
    for (size_t index = 0; index < keyWords; ++index)
        words[index] = *RecordAt<Le32>(key, index * sizeof(uint32_t));
    uint8_t roundConstant = 1;
    // One round key more than there are rounds: 44 words for a 128-bit key, 60 for a 256-bit one,
    // which fills the array.
    for (size_t index = keyWords; index < (rounds + 1) * kWordsPerRound; ++index) {
        uint32_t word = words[index - 1];
        if (index % keyWords == 0) {
            // The first key byte lies in the low bits, so the standard's rotation to the left is
            // one to the right here, and the constant needs no shift.
            word = SubWord(std::rotr(word, 8)) ^ roundConstant;
            // Doubled in the field, not as an integer: 0x80 is followed by 0x1B.
            roundConstant = FieldProduct(roundConstant, 2);
        } else if (keyWords > 6 && index % keyWords == 4) {
            // Only 256-bit keys come here, halfway through each group of eight words.
            word = SubWord(word);
        }
        words[index] = words[index - keyWords] ^ word;
    }
    return kAesDone;
}

AesResult ExpandForDecryption(ByteView key, AesKeySchedule& out)
{
    ExpandForEncryption(key, out);
    const auto keyOf = [&](size_t round) { return out.roundKeys.begin() + round * kWordsPerRound; };
    // Swaps whole round keys from both ends. The number of rounds is even, so the middle key stays
    // in place: with 10 rounds, key 5.
    for (size_t early = 0, late = out.Rounds(); early < late; ++early, --late)
        std::swap_ranges(keyOf(early), keyOf(early + 1), keyOf(late));
    // The first and last keys are left out because no column mix lies between them and the data
    // they are XORed with.
    std::transform(keyOf(1), keyOf(out.Rounds()), keyOf(1), InvMixColumn);
    return kAesDone;
}

bool HasKey(const AesKeySchedule& schedule)
{
    // Engines take their round count from this byte, so only the three real counts pass; zero does
    // not.
    const auto info = static_cast<uint8_t>(schedule.info);
    return info == 10 * kAesBlockSize || info == 12 * kAesBlockSize || info == 14 * kAesBlockSize;
}

} // namespace

AesResult AesEncryptKey256(std::span<const uint8_t, 32> key, AesKeySchedule& out)
{
    return ExpandForEncryption(key, out);
}

AesResult AesDecryptKey128(std::span<const uint8_t, 16> key, AesKeySchedule& out)
{
    return ExpandForDecryption(key, out);
}

AesResult AesDecryptKey192(std::span<const uint8_t, 24> key, AesKeySchedule& out)
{
    return ExpandForDecryption(key, out);
}

AesResult AesDecryptKey256(std::span<const uint8_t, 32> key, AesKeySchedule& out)
{
    return ExpandForDecryption(key, out);
}

AesResult AesDecryptKey(ByteView key, int keyLength, AesKeySchedule& out)
{
    // No length in bytes equals one in bits, so a single switch can take both. `key` must hold at
    // least the bytes that the length asks for.
    switch (keyLength) {
    case 16:
    case 128: return AesDecryptKey128(key.first<16>(), out);
    case 24:
    case 192: return AesDecryptKey192(key.first<24>(), out);
    case 32:
    case 256: return AesDecryptKey256(key.first<32>(), out);
    default: return kAesBadKeyLength;
    }
}

const AesEngine& FastestAesEngine()
{
    // Searched once, on the first call, which the language makes safe between threads. The
    // portable engine is always usable, so the search finds one.
    static const AesEngine* const fastest =
        *std::ranges::find_if(kAesEngines, [](const AesEngine* engine) { return engine->isUsable(); });
    return *fastest;
}

AesResult AesEncryptBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule,
                          const AesEngine& engine)
{
    if (!HasKey(schedule))
        return kAesNoKey;
    engine.encryptBlock(in, out, schedule);
    return kAesDone;
}

AesResult AesDecryptBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule,
                          const AesEngine& engine)
{
    if (!HasKey(schedule))
        return kAesNoKey;
    engine.decryptBlock(in, out, schedule);
    return kAesDone;
}

} // namespace NCrypto
