/*
 * Computes SHA-512 over a message that may arrive in pieces of any length. `Sha512Update` gathers
 * bytes in the context's buffer and folds each full block into the hash at once, so between calls
 * at most 127 bytes are waiting. `Sha512Final` sends padding and length down the same path, which
 * completes the last block before the hash is read.
 */
#include "crypto/sha512.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/secret.h"

namespace NCrypto {
namespace {

// One for each round. The message schedule and the round loop both take their length of 80 from
// this array.
constexpr std::array<uint64_t, 80> kRoundConstants{
    0x428A2F98D728AE22, 0x7137449123EF65CD, 0xB5C0FBCFEC4D3B2F, 0xE9B5DBA58189DBBC, 0x3956C25BF348B538,
    0x59F111F1B605D019, 0x923F82A4AF194F9B, 0xAB1C5ED5DA6D8118, 0xD807AA98A3030242, 0x12835B0145706FBE,
    0x243185BE4EE4B28C, 0x550C7DC3D5FFB4E2, 0x72BE5D74F27B896F, 0x80DEB1FE3B1696B1, 0x9BDC06A725C71235,
    0xC19BF174CF692694, 0xE49B69C19EF14AD2, 0xEFBE4786384F25E3, 0x0FC19DC68B8CD5B5, 0x240CA1CC77AC9C65,
    0x2DE92C6F592B0275, 0x4A7484AA6EA6E483, 0x5CB0A9DCBD41FBD4, 0x76F988DA831153B5, 0x983E5152EE66DFAB,
    0xA831C66D2DB43210, 0xB00327C898FB213F, 0xBF597FC7BEEF0EE4, 0xC6E00BF33DA88FC2, 0xD5A79147930AA725,
    0x06CA6351E003826F, 0x142929670A0E6E70, 0x27B70A8546D22FFC, 0x2E1B21385C26C926, 0x4D2C6DFC5AC42AED,
    0x53380D139D95B3DF, 0x650A73548BAF63DE, 0x766A0ABB3C77B2A8, 0x81C2C92E47EDAEE6, 0x92722C851482353B,
    0xA2BFE8A14CF10364, 0xA81A664BBC423001, 0xC24B8B70D0F89791, 0xC76C51A30654BE30, 0xD192E819D6EF5218,
    0xD69906245565A910, 0xF40E35855771202A, 0x106AA07032BBD1B8, 0x19A4C116B8D2D0C8, 0x1E376C085141AB53,
    0x2748774CDF8EEB99, 0x34B0BCB5E19B48A8, 0x391C0CB3C5C95A63, 0x4ED8AA4AE3418ACB, 0x5B9CCA4F7763E373,
    0x682E6FF3D6B2B8A3, 0x748F82EE5DEFB2FC, 0x78A5636F43172F60, 0x84C87814A1F0AB72, 0x8CC702081A6439EC,
    0x90BEFFFA23631E28, 0xA4506CEBDE82BDE9, 0xBEF9A3F7B2C67915, 0xC67178F2E372532B, 0xCA273ECEEA26619C,
    0xD186B8C721C0C207, 0xEADA7DD6CDE0EB1E, 0xF57D4F7FEE6ED178, 0x06F067AA72176FBA, 0x0A637DC5A2C898A6,
    0x113F9804BEF90DAE, 0x1B710B35131C471B, 0x28DB77F523047D84, 0x32CAAB7B40C72493, 0x3C9EBE0A15C9BEBC,
    0x431D67C49C100D4C, 0x4CC5D4BECB3E42B6, 0x597F299CFC657E2A, 0x5FCB6FAB3AD6FAEC, 0x6C44198C4A475817,
};

constexpr uint64_t BigSigma(uint64_t word, int first, int second, int third)
{
    return std::rotr(word, first) ^ std::rotr(word, second) ^ std::rotr(word, third);
}

constexpr uint64_t SmallSigma(uint64_t word, int first, int second, int shift)
{
    return std::rotr(word, first) ^ std::rotr(word, second) ^ word >> shift;
}

/// Folds the full buffer into the hash. The names of the working variables are the standard's.
void Sha512Compress(Sha512Context& context)
{
    constexpr size_t kBlockWords = kSha512BlockSize / sizeof(uint64_t);

    Wiped<std::array<uint64_t, kRoundConstants.size()>> words;
    for (size_t t = 0; t < kBlockWords; ++t)
        words[t] = *RecordAt<Be64>(context.buffer, t * sizeof(uint64_t));
    // Each word builds on earlier ones, so the order must ascend: word 16 comes from words 14, 9,
    // 1 and 0.
    for (size_t t = kBlockWords; t < words.size(); ++t)
        words[t] = SmallSigma(words[t - 2], 19, 61, 6) + words[t - 7] + SmallSigma(words[t - 15], 1, 8, 7) +
                   words[t - 16];

    // A copy, because the old hash is added to the result after the last round.
    auto [a, b, c, d, e, f, g, h] = context.hash;
#pragma GCC unroll 8
    for (size_t t = 0; t < words.size(); ++t) {
        const uint64_t t1 =
            h + BigSigma(e, 14, 18, 41) + ((e & f) ^ (~e & g)) + kRoundConstants[t] + words[t];
        const uint64_t t2 = BigSigma(a, 28, 34, 39) + ((a & b) ^ (a & c) ^ (b & c));
        // Values move on by one name: h takes the old g, and so on down to e, which becomes `d +
        // t1`. That needs the old d, so this comes before the line that replaces d.
        h = std::exchange(g, std::exchange(f, std::exchange(e, d + t1)));
        d = std::exchange(c, std::exchange(b, std::exchange(a, t1 + t2)));
    }
    std::ranges::transform(context.hash, std::array{a, b, c, d, e, f, g, h}, context.hash.begin(),
                           std::plus());
}

} // namespace

void Sha512Update(ByteView data, Sha512Context& context)
{
    auto& [low, high] = context.count;
    while (!data.empty()) {
        // With 100 bytes waiting, 200 more go in as 28, 128 and 44: two blocks are folded in and
        // 44 bytes wait.
        const size_t used = low % kSha512BlockSize;
        const size_t size = std::min(data.size(), kSha512BlockSize - used);
        std::copy_n(data.begin(), size, context.buffer.begin() + used);
        data = data.subspan(size);
        low += size;
        // A sum smaller than what was added has wrapped, which carries 1 into the high word.
        high += low < size;
        if (used + size == kSha512BlockSize)
            Sha512Compress(context);
    }
}

void Sha512Final(Sha512Digest& out, Sha512Context& context)
{
    static constexpr std::array<uint8_t, kSha512BlockSize> kPadding{0x80};

    // Copied before the padding goes in, since `Sha512Update` counts that too.
    const auto [low, high] = context.count;
    const std::array<Be64, 2> bitCount{high << 3 | low >> 61, low << 3};
    // Between 1 and 128 bytes, so that the padding and the 16 bytes of the length end on a block.
    // After 3 bytes it is 109; after 112 it is 128, which takes a second block.
    const size_t paddingSize = kSha512BlockSize - (low + sizeof bitCount) % kSha512BlockSize;
    Sha512Update(std::span(kPadding).first(paddingSize), context);
    Sha512Update(BytesOf(bitCount), context);

    for (size_t index = 0; index < context.hash.size(); ++index)
        std::ranges::copy(BytesOf(Be64(context.hash[index])), out.begin() + index * sizeof(Be64));
}

void Sha512(ByteView message, Sha512Digest& out)
{
    Wiped<Sha512Context> context;
    Sha512Update(message, context);
    Sha512Final(out, context);
}

} // namespace NCrypto
