// The source of salts and keys: the system's generator and the state of the process and the machine, stirred
// together with SHA-512. What it hands out is never the pool's own contents.
#pragma once

#include "frame/secret.h"
#include "platform/random.h"

namespace NCrypto {

/// Belongs to one operation on one thread. A poll takes about a millisecond, so it is not for bulk data.
class RandomPool {
public:
    static constexpr size_t kSize = 640;

    using Provider = HRESULT (*)(MutableByteView buffer);

    /// Polls every source. None is required: one that fails, the provider included, is left out.
    explicit RandomPool(Provider provider = NPlatform::GetRandomBytes);
    RandomPool(const RandomPool&) = delete;
    RandomPool& operator=(const RandomPool&) = delete;
    ~RandomPool() { RandomPoolStop(); }

    /// Refuses more than `kSize` bytes, and then leaves `out` as it was.
    [[nodiscard]] bool RandomPoolGetBytes(MutableByteView out);

    /// Adds the sources that are cheap to ask.
    void FastPoll();

private:
    void SlowPoll();
    void AddProviderBytes();
    void RandomPoolAddU32(uint32_t value);
    void RandomPoolAddBuffer(ByteView data);
    void RandomPoolMix();
    uint8_t TakeByte();
    void RandomPoolStop();

    const Provider provider_;
    std::array<uint8_t, kSize> pool_{};
    size_t writeCursor_ = 0;
    size_t readCursor_ = 0;
};

} // namespace NCrypto
