// OpenSSL's ciphers and hashes, as the judge of ours.
#pragma once

#include "frame/bytes.h"

namespace NTest {

enum class Ciphering { Decrypt, Encrypt };

/// XTS-AES-256 over data units of 512 bytes, of which the last may be short.
Bytes OpenSslXts(Ciphering direction, ByteView key, ByteView data, uint64_t firstUnit);
/// Enciphers whole blocks, each on its own.
Bytes OpenSslAesEcb(ByteView key, ByteView data);
/// 64 bytes of PBKDF2-HMAC-SHA-512 with 1000 iterations.
Bytes OpenSslPbkdf2(std::string_view password, ByteView salt);
Bytes OpenSslHmacSha512(ByteView key, ByteView message);
Bytes OpenSslSha512(ByteView message);

} // namespace NTest
