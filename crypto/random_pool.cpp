/*
 * Collects unpredictable bytes in a pool of 640 and hands them out under a mask. Sources are added
 * byte by byte with SHA-512 mixes in between, and a request reads the pool twice, with a fresh
 * poll between the passes. The cursors for writing and reading move independently.
 */
#include "crypto/random_pool.h"

#include "crypto/sha512.h"
#include "frame/bytes.h"
#include "frame/endian.h"

#include <atomic>

namespace NCrypto {
namespace {

constexpr size_t kBytesBetweenMixes = 16;

// Shared by the whole process: only the pool that polls first adds that information.
std::atomic_flag g_startUpInformationAdded;

} // namespace

RandomPool::RandomPool(Provider provider) : provider_(provider)
{
    FastPoll();
    SlowPoll();
    FastPoll();
}

bool RandomPool::RandomPoolGetBytes(MutableByteView out)
{
    FastPoll();
    // A longer request would read some byte of the pool twice in one pass.
    if (out.size() > kSize)
        return false;
    for (uint8_t& byte : out)
        byte = TakeByte();

    // Masked with a later state of the pool, the bytes tell nothing of either.
    std::ranges::transform(pool_, pool_.begin(), std::bit_not());
    FastPoll();
    for (uint8_t& byte : out)
        byte ^= TakeByte();
    return true;
}

void RandomPool::FastPoll()
{
    const size_t start = writeCursor_;
    for (const uint32_t counter : NPlatform::PollProcessCounters())
        RandomPoolAddU32(counter);
    if (!g_startUpInformationAdded.test_and_set())
        RandomPoolAddBuffer(NPlatform::StartUpInformation());
    AddProviderBytes();
    RandomPoolMix();
    // From the end of construction on, this is 128, just behind the two digests of `SlowPoll`.
    // Later polls reach the same places again, but they add to the bytes there and do not replace
    // them.
    writeCursor_ = start;
}

void RandomPool::SlowPoll()
{
    // The statistics are long texts that hold few unknown bits; their digests keep those, and mix faster.
    for (const std::string& statistics :
         {NPlatform::PollNetworkStatistics(), NPlatform::PollDiskStatistics()}) {
        Sha512Digest digest;
        Sha512(BytesOf(statistics), digest);
        RandomPoolAddBuffer(digest);
    }
    AddProviderBytes();
    RandomPoolMix();
}

void RandomPool::AddProviderBytes()
{
    SecretBytes<kSize> scratch;
    if (Succeeded(provider_(scratch)))
        RandomPoolAddBuffer(scratch);
}

void RandomPool::RandomPoolAddU32(uint32_t value)
{
    RandomPoolAddBuffer(BytesOf(Le32(value)));
}

void RandomPool::RandomPoolAddBuffer(ByteView data)
{
    for (const uint8_t byte : data) {
        pool_[writeCursor_] += byte;
        if (writeCursor_ % kBytesBetweenMixes == 0)
            RandomPoolMix();
        writeCursor_ = (writeCursor_ + 1) % kSize;
    }
}

void RandomPool::RandomPoolMix()
{
    Wiped<Sha512Digest> digest;
    // Each slice of 64 bytes takes in a digest of the whole pool, slices already changed included.
    // Ten steps land exactly on the end, so `kSize` has to stay a multiple of 64.
    for (auto slice = pool_.begin(); slice != pool_.end(); slice += digest.size()) {
        Sha512(pool_, digest);
        std::transform(digest.begin(), digest.end(), slice, slice, std::bit_xor());
    }
}

uint8_t RandomPool::TakeByte()
{
    return pool_[std::exchange(readCursor_, (readCursor_ + 1) % kSize)];
}

void RandomPool::RandomPoolStop()
{
    SecureWipe(pool_.data(), pool_.size());
}

} // namespace NCrypto
