// AES from tables, for a processor that has no instructions for it.

#include "crypto/engines/engine.h"
#include "crypto/engines/tables.h"
#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/secret.h"

namespace NCrypto {
namespace {

using enum Direction;

using State = std::array<uint32_t, 4>;

// Reads the columns as little-endian words, which puts row 0 in the low bits as the tables and the
// round keys expect.
State Load(AesBlockView block)
{
    const auto columns = *RecordAt<std::array<Le32, 4>>(block);
    return {columns[0], columns[1], columns[2], columns[3]};
}

void Store(const State& state, MutableAesBlockView block)
{
    const std::array<Le32, 4> columns{state[0], state[1], state[2], state[3]};
    std::ranges::copy(BytesOf(columns), block.begin());
}

// Serves for round keys and for tweaks, both of which are four words.
State Xor(const State& state, const uint32_t* words)
{
    return {state[0] ^ words[0], state[1] ^ words[1], state[2] ^ words[2], state[3] ^ words[3]};
}

/// Shifts the rows, left to encrypt and right to decrypt, and passes every byte through the table.
template <Direction kDirection, class Table>
[[gnu::always_inline]] inline State Round(const State& state, const Table& table)
{
    // Three columns ahead is one column back, modulo 4. Column 0 takes its row 1 from column 1 to
    // encrypt and from column 3 to decrypt.
    constexpr size_t kStep = kDirection == Encrypt ? 1 : 3;
    const auto column = [&](size_t at) {
        return LookUpColumn(table, state[at], state[(at + kStep) % 4], state[(at + 2 * kStep) % 4],
                            state[(at + 3 * kStep) % 4]);
    };
    return {column(0), column(1), column(2), column(3)};
}

template <Direction kDirection>
[[gnu::flatten]] State Cipher(State state, const AesKeySchedule& schedule)
{
    // A schedule is in the order of use for its direction, so both directions count upwards.
    const auto keyOf = [&](size_t round) { return &schedule.roundKeys[round * state.size()]; };
    const size_t rounds = schedule.Rounds();

    state = Xor(state, keyOf(0));
    for (size_t round = 1; round < rounds; ++round)
        state = Xor(Round<kDirection>(state, kDirection == Encrypt ? kEncryptRound : kDecryptRound),
                    keyOf(round));
    // The last round has no column mix, so it uses the plain byte table in place of the round
    // table.
    return Xor(Round<kDirection>(state, kDirection == Encrypt ? kSBox : kInverseSBox), keyOf(rounds));
}

template <Direction kDirection>
void CipherBlock(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule)
{
    // The block is loaded whole before anything is stored, so `in` and `out` may be the same.
    Store(Cipher<kDirection>(Load(in), schedule), out);
}

void MultiplyByAlpha(State& tweak)
{
    // Must be read before the loop changes the last word. The top bit of the tweak returns in the
    // lowest word: a tweak with only that bit set becomes 0x87.
    auto carry = static_cast<uint32_t>((tweak.back() >> 31) * kTweakFeedback);
    // Each word shifts left, takes in the bit from the word below, and hands its own old top bit
    // on to the next.
    for (uint32_t& word : tweak)
        carry = std::exchange(word, word << 1 ^ carry) >> 31;
}

template <Direction kDirection>
void CipherUnits(const XtsKey& key, MutableByteView units, uint64_t unit)
{
    // Only the data schedule depends on the direction; the tweak is encrypted in both.
    const AesKeySchedule& schedule = kDirection == Encrypt ? key.dataEncryption : key.dataDecryption;
    Wiped<State> tweak;
    // The length must be a multiple of `kXtsUnitSize`, or the last step would go past the end.
    for (; !units.empty(); units = units.subspan(kXtsUnitSize), ++unit) {
        // The unit number as a 128-bit little-endian block whose upper half is zero: unit 2^32 + 5
        // gives the words 5, 1, 0, 0.
        const State number{static_cast<uint32_t>(unit), static_cast<uint32_t>(unit >> 32)};
        tweak = Cipher<Encrypt>(number, key.tweakEncryption);
        for (size_t offset = 0; offset < kXtsUnitSize; offset += kAesBlockSize) {
            const auto block = units.subspan(offset).first<kAesBlockSize>();
            // The same tweak is XORed in before and after the cipher, so it may advance only once
            // the block is stored.
            Store(Xor(Cipher<kDirection>(Xor(Load(block), tweak.data()), schedule), tweak.data()), block);
            // Block n of a unit thus uses the encrypted unit number times α to the power of n.
            // Each new unit starts afresh from its own number.
            MultiplyByAlpha(tweak);
        }
    }
}

} // namespace

// `isUsable` holds on every processor, which makes this the fallback at the end of `kAesEngines`.
const AesEngine kPortableEngine{
    .name = "Portable",
    .isUsable = [] { return true; },
    .encryptBlock = CipherBlock<Encrypt>,
    .decryptBlock = CipherBlock<Decrypt>,
    .encryptUnits = CipherUnits<Encrypt>,
    .decryptUnits = CipherUnits<Decrypt>,
};

} // namespace NCrypto
