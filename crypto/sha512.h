// SHA-512 (FIPS 180-2).
#pragma once

#include "tarvolo/types.h"

namespace NCrypto {

inline constexpr size_t kSha512BlockSize = 128;

using Sha512Digest = std::array<uint8_t, 64>;

/// The state of one hash, ready for its first byte. It keeps bytes of the message: wipe it after a secret.
struct Sha512Context {
    std::array<uint64_t, 2> count{}; ///< Of the bytes so far; the low word first.
    std::array<uint64_t, 8> hash{0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                 0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};
    std::array<uint8_t, kSha512BlockSize> buffer{};
};

void Sha512Update(ByteView data, Sha512Context& context);
/// The context is spent afterwards.
void Sha512Final(Sha512Digest& out, Sha512Context& context);

/// The digest of one message, leaving no copy of it behind.
void Sha512(ByteView message, Sha512Digest& out);

} // namespace NCrypto
