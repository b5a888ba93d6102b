/*
 * Derives key material from a password by 1000 chained HMACs, and offers a single HMAC through the
 * same helper. The helper hashes both padded forms of the key once; each message then starts from
 * copies of those two states, so one object serves the whole chain.
 */
#include "crypto/pbkdf2.h"

#include "frame/bytes.h"
#include "frame/endian.h"
#include "frame/secret.h"

namespace NCrypto {
namespace {

/// Every encrypted DVT file depends on it.
constexpr int kIterations = 1000;

/// The two hashes of an HMAC, each past its block of the key, so that many messages can share that work.
class HmacKey {
public:
    explicit HmacKey(ByteView key)
    {
        Wiped<Sha512Digest> hashedKey;
        // A key of exactly 128 bytes is used as it is. After hashing, `key` views `hashedKey`,
        // which therefore has to outlive both calls below.
        if (key.size() > kSha512BlockSize) {
            Sha512(key, hashedKey);
            key = hashedKey;
        }
        HashPaddedKey(key, kInnerPad, inner_);
        HashPaddedKey(key, kOuterPad, outer_);
    }

    /// `out` may be the message.
    void Authenticate(ByteView message, Sha512Digest& out) const
    {
        Wiped<Sha512Context> context = inner_;
        Sha512Update(message, context);
        Sha512Final(out, context);
        // The message is fully absorbed by now, which is why `out` could be overwritten.
        context = outer_;
        Sha512Update(out, context);
        Sha512Final(out, context);
    }

private:
    static constexpr uint8_t kInnerPad = 0x36;
    static constexpr uint8_t kOuterPad = 0x5C;

    static void HashPaddedKey(ByteView key, uint8_t pad, Sha512Context& context)
    {
        SecretBytes<kSha512BlockSize> block;
        block.fill(pad);
        // The transform stops at the shorter range: after a key of 3 bytes, the other 125 keep the
        // bare pad, as if the key were filled up with zeros.
        std::ranges::transform(key, block, block.begin(), std::bit_xor());
        Sha512Update(block, context);
    }

    Wiped<Sha512Context> inner_;
    Wiped<Sha512Context> outer_;
};

} // namespace

void HmacSha512(ByteView key, ByteView message, Sha512Digest& out)
{
    HmacKey(key).Authenticate(message, out);
}

void Pbkdf2Sha512Block(ByteView password, const Salt& salt, Sha512Digest& out, uint8_t blockIndex)
{
    const struct {
        Salt salt;
        Be32 blockIndex;
    } firstMessage{salt, blockIndex};

    const HmacKey key(password);
    Wiped<Sha512Digest> latest;
    key.Authenticate(BytesOf(firstMessage), latest);
    // The first HMAC counts as an iteration, so the loop adds 999 more.
    out = latest;
    for (int iteration = 1; iteration < kIterations; ++iteration) {
        key.Authenticate(latest, latest);
        std::ranges::transform(out, latest, out.begin(), std::bit_xor());
    }
}

} // namespace NCrypto
