/*
 * Encrypts and decrypts buffers in units of 512 bytes, and prepares the key schedules for it. A
 * password is converted to ANSI bytes, stretched with PBKDF2 into 64 bytes and split into a data
 * key and a tweak key. Both directions share `Cipher` and differ only in the engine function they
 * pass to it.
 */
#include "crypto/xts.h"

#include "crypto/engines/engine.h"
#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/secret.h"
#include "platform/text.h"
#include "tarvolo/disk_image.h"

namespace NCrypto {
namespace {

constexpr size_t kMostPasswordCharacters = NDVModule::kMostDvtPasswordCharacters;
constexpr size_t kMostPasswordBytes = NDVModule::kMostDvtPasswordBytes;

void Cipher(AesEngine::XtsFunction* cipherUnits, const XtsKey& key, MutableByteView buffer,
            uint64_t firstUnit)
{
    // Of 1300 bytes, 1024 are whole units, 272 go through `unit` as the start of a third, and the
    // last 4 stay untouched.
    const size_t wholeUnits = buffer.size() / kXtsUnitSize;
    cipherUnits(key, buffer.first(wholeUnits * kXtsUnitSize), firstUnit);

    // No block depends on those after it, so a short unit is the beginning of a whole one.
    const MutableByteView rest =
        buffer.first(RoundDown(buffer.size(), kAesBlockSize)).subspan(wholeUnits * kXtsUnitSize);
    if (rest.empty())
        return;
    SecretBytes<kXtsUnitSize> unit;
    std::ranges::copy(rest, unit.begin());
    cipherUnits(key, unit, firstUnit + wholeUnits);
    std::copy_n(unit.begin(), rest.size(), rest.begin());
}

} // namespace

void SetupXtsKey(XtsKey& key, XtsKeyBytes& keyBytes)
{
    const auto dataKey = std::span(keyBytes).first<32>();
    const auto tweakKey = std::span(keyBytes).last<32>();
    AesDecryptKey256(dataKey, key.dataDecryption);
    AesEncryptKey256(dataKey, key.dataEncryption);
    // Tweaks are encrypted in both directions, so this key needs no decryption schedule.
    AesEncryptKey256(tweakKey, key.tweakEncryption);
    SecureWipe(keyBytes.data(), keyBytes.size());
}

bool KeyFromPassword(XtsKey& key, StringView password, const Salt& salt)
{
    if (password.empty() || password.size() > kMostPasswordCharacters)
        return false;
    const SecretText<char> ansi(NPlatform::ToAnsi(password));
    if (ansi.View().size() > kMostPasswordBytes)
        return false;

    // A zero character ends the password: what follows it has no part in the key.
    const std::string_view upToFirstZero = ansi.Get();
    XtsKeyBytes keyBytes;
    // One block is enough, as its 64 bytes make up both keys. `SetupXtsKey` wipes them afterwards.
    Pbkdf2Sha512Block(BytesOf(upToFirstZero), salt, keyBytes, /*blockIndex=*/1);
    SetupXtsKey(key, keyBytes);
    return true;
}

void XtsEncrypt(const XtsKey& key, MutableByteView buffer, uint64_t firstUnit, const AesEngine& engine)
{
    Cipher(engine.encryptUnits, key, buffer, firstUnit);
}

void XtsDecrypt(const XtsKey& key, MutableByteView buffer, uint64_t firstUnit, const AesEngine& engine)
{
    Cipher(engine.decryptUnits, key, buffer, firstUnit);
}

} // namespace NCrypto
