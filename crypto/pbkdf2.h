// HMAC-SHA-512 (RFC 2104), and PBKDF2 (RFC 2898) on top of it. Both wipe all that they work out on the way.
#pragma once

#include "crypto/sha512.h"

namespace NCrypto {

using Salt = std::array<uint8_t, 64>;

void HmacSha512(ByteView key, ByteView message, Sha512Digest& out);

/// One block of the derived key, after 1000 iterations; the first block has index 1.
void Pbkdf2Sha512Block(ByteView password, const Salt& salt, Sha512Digest& out, uint8_t blockIndex);

} // namespace NCrypto
