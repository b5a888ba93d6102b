#include "net/block_cache.h"
#include "support/checks.h"
#include "support/data.h"
#include "support/file_faults.h"

#include <random>
#include <thread>

using NNETMEM::CMemManager;

namespace NTest {
namespace {

/// A source behind a cache, which counts the bytes that are fetched.
struct CachedSource {
    explicit CachedSource(size_t size) : content(RandomBytes(size)) {}

    static HRESULT Fetch(uint64_t offset, MutableByteView buffer, void* context)
    {
        auto& self = *static_cast<CachedSource*>(context);
        self.fetched += buffer.size();
        std::copy_n(&self.content[offset], buffer.size(), buffer.data());
        return self.cache.Write(offset, buffer);
    }

    void CheckRead(size_t offset, size_t size)
    {
        Bytes buffer(std::min(size, content.size() - offset));
        ASSERT_EQ(cache.Read(offset, buffer, Fetch, this), S_OK);
        ASSERT_TRUE(SameBytes(buffer, Slice(content, offset, size)));
    }

    void CheckRandomReads(uint64_t seed)
    {
        std::mt19937_64 random(seed);
        for (int turn = 0; turn < 200; ++turn)
            CheckRead(random() % content.size(), random() % 50'000);
    }

    const Bytes content;
    std::atomic<uint64_t> fetched = 0;
    CMemManager cache;
};

Bytes ReadOrZeros(CMemManager& cache, size_t size)
{
    Bytes buffer(size, 0xEE);
    Must(cache.Read(0, buffer));
    return buffer;
}

TEST(BlockCache, FetchesEachByteOnceAndKeepsToItsBudget)
{
    for (const auto& [budget, noBuffering] : {std::pair{5 * MiB, false}, {1 * MiB, false}, {0, true}}) {
        CachedSource source(5 * MiB);
        uint64_t inMemory = 0;
        Must(source.cache.SetCounter(&inMemory));
        source.cache.SetMemoryBudget(budget);
        source.cache.SetNoBuffering(noBuffering);

        source.CheckRandomReads(1);
        source.CheckRead(0, 5 * MiB);
        source.CheckRandomReads(2);
        EXPECT_EQ(source.fetched, 5 * MiB);
        EXPECT_LE(inMemory, budget);
        EXPECT_GE(inMemory, budget / 2);
    }
}

TEST(BlockCache, ReadsAcrossMoreGapsThanAStackHasRoomFor)
{
    CachedSource source(400'000);
    for (size_t offset = 0; offset < source.content.size(); offset += 2)
        Must(source.cache.Write(offset, ByteView(source.content).subspan(offset, 1)));
    source.CheckRead(0, source.content.size());
}

TEST(BlockCache, OverwritesInPlaceAndTruncates)
{
    for (const uint64_t budget : {1000, 0}) {
        CMemManager cache;
        uint64_t inMemory = 0;
        Must(cache.SetCounter(&inMemory));
        cache.SetMemoryBudget(budget);
        Bytes expected(400);
        for (const auto& [offset, size] : {std::pair{100, 100}, {300, 100}, {50, 200}}) {
            const Bytes data = RandomBytes(size, offset);
            Must(cache.Write(offset, data));
            std::ranges::copy(data, expected.begin() + offset);
        }
        EXPECT_EQ(ReadOrZeros(cache, 400), expected);

        Must(cache.Truncate(120));
        FillWithZeros(MutableByteView(expected).subspan(120));
        EXPECT_EQ(ReadOrZeros(cache, 400), expected);
        EXPECT_EQ(inMemory, budget == 0 ? 0 : 70);
        EXPECT_FALSE(cache.IsEmpty());
        Must(cache.Truncate(50));
        EXPECT_TRUE(cache.IsEmpty());
    }
}

TEST(BlockCache, AFullDiskFailsOnlyTheReadThatMeetsIt)
{
    CachedSource source(1000);
    source.cache.SetMemoryBudget(0);
    for (const FileOperation failing : {FileOperation::OpenToWrite, FileOperation::Write}) {
        const FileWatch watch(
            [&](const FileEvent& event) { return event.operation == failing ? kDiskFull : S_OK; });
        Bytes buffer(100);
        EXPECT_EQ(source.cache.Read(0, buffer, CachedSource::Fetch, &source), kDiskFull);
    }
    source.CheckRead(0, 1000);
}

TEST(BlockCache, ThreadsMayFetchTheSameGap)
{
    CachedSource source(2 * MiB);
    source.cache.SetMemoryBudget(1 * MiB);
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < 4; ++reader)
        readers.emplace_back([&source, reader] { source.CheckRandomReads(reader / 2); });
}

} // namespace
} // namespace NTest
