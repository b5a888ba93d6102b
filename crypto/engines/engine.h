// The implementations of AES, of which one is chosen at run time. They share schedules and results.
#pragma once

#include "crypto/xts.h"

namespace NCrypto {

struct AesEngine {
    using BlockFunction = void(AesBlockView in, MutableAesBlockView out, const AesKeySchedule& schedule);
    /// In place, and whole data units only.
    using XtsFunction = void(const XtsKey& key, MutableByteView units, uint64_t firstUnit);

    std::string_view name;
    bool (*isUsable)();
    BlockFunction* encryptBlock;
    BlockFunction* decryptBlock;
    XtsFunction* encryptUnits;
    XtsFunction* decryptUnits;
};

enum class Direction { Encrypt, Decrypt };

/// What a bit that is shifted out of a tweak comes back as: x^128 = x^7 + x^2 + x + 1.
inline constexpr uint64_t kTweakFeedback = 0x87;

extern const AesEngine kVaes512Engine;
extern const AesEngine kVaes256Engine;
extern const AesEngine kAesNiEngine;
extern const AesEngine kPortableEngine;

/// The fastest first. The last one runs everywhere.
inline constexpr std::array kAesEngines{&kVaes512Engine, &kVaes256Engine, &kAesNiEngine, &kPortableEngine};

} // namespace NCrypto
