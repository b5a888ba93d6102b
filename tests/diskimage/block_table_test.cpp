#include "diskimage/block_table.h"
#include "frame/bytes.h"
#include "support/checks.h"
#include "support/data.h"

namespace NTest {
namespace {

class MemorySpace final : public ByteSpace {
public:
    explicit MemorySpace(Bytes bytes) : bytes_(std::move(bytes)) {}

    uint64_t Size() const override { return bytes_.size(); }
    HRESULT ReadAt(uint64_t offset, MutableByteView buffer) override
    {
        if (readFailures > 0 && readFailures-- > 0)
            return E_FAIL;
        FillWithZeros(buffer);
        if (offset < bytes_.size())
            std::ranges::copy(Slice(bytes_, offset, buffer.size()), buffer.begin());
        return S_OK;
    }
    HRESULT WriteAt(uint64_t offset, ByteView data) override
    {
        if (failures > 0 && failures-- > 0)
            return E_FAIL;
        bytes_.resize(std::max<uint64_t>(bytes_.size(), offset + data.size()));
        std::ranges::copy(data, &bytes_[offset]);
        return S_OK;
    }

    const Bytes& Contents() const { return bytes_; }
    int failures = 0;     ///< Of the next writes.
    int readFailures = 0; ///< Of the next reads.

private:
    Bytes bytes_;
};

struct SurveyCase {
    std::string_view what;
    std::array<uint32_t, 4> entries; ///< In sectors; 0 is a block that is not stored.
    uint64_t roomEnd;
    bool apart;
};

TEST(BlockTable, ASurveyFindsEveryBlockThatOverlapsAnotherOrLiesOutsideItsRoom)
{
    // Blocks of 8 sectors, the last one only 4 sectors long; the table in the first sector, a record at 64
    // KiB.
    constexpr uint64_t kBlock = 4096;
    const std::array<ByteRange, 2> metadata{{{0, 512}, {64 * KiB, 512}}};
    const SurveyCase cases[] = {
        {"in order", {8, 16, 24, 32}, MiB, true},
        {"shuffled", {24, 8, 32, 16}, MiB, true},
        {"off one grid", {8, 17, 26, 0}, MiB, true},
        {"off one grid and overlapping", {8, 15, 0, 0}, MiB, false},
        {"one block twice", {8, 0, 0, 8}, MiB, false},
        {"behind the short last block", {0, 12, 0, 8}, MiB, true},
        {"over the short last block", {0, 9, 0, 8}, MiB, false},
        {"to the end of the room", {2040, 0, 0, 0}, MiB, true},
        {"beyond the room", {2041, 0, 0, 0}, MiB, false},
        {"far beyond the room", {0xFFFFFFFF, 0, 0, 0}, MiB, false},
        {"over a record", {126, 0, 0, 0}, MiB, false},
        {"in a vast room", {24, 8, 32, 16}, 1024 * GiB, true},
        {"twice in a vast room", {24, 8, 32, 24}, 1024 * GiB, false},
        {"off one grid in a vast room", {8, 15, 0, 0}, 1024 * GiB, false},
    };
    for (const auto& [what, entries, roomEnd, apart] : cases) {
        Bytes file(512);
        std::ranges::copy(BytesOf(entries), file.begin());
        MemorySpace space(file);
        const BlockTable table(space, {.diskSize = 3 * kBlock + kBlock / 2,
                                       .blockSize = kBlock,
                                       .entryCount = entries.size(),
                                       .entryUnit = 512});
        BlockSurvey survey;
        ASSERT_EQ(table.SurveyBlocks({512, roomEnd - 512}, metadata, survey), S_OK);
        EXPECT_EQ(survey.apart, apart) << what;
        EXPECT_EQ(survey.highestEntry.value_or(0), std::ranges::max(entries)) << what;
    }
}

TEST(BlockTable, ATableThatKeepsPagesReadsAndStoresEveryEntryWhateverItGaveUp)
{
    // Entries of 4 KiB blocks at sector 2 and on; one table at 64 KiB and a copy at 128 KiB; 4.5 pages of
    // 1024.
    constexpr uint64_t kCount = 4608;
    constexpr uint64_t kTable = 64 * KiB;
    constexpr uint64_t kCopy = 128 * KiB;
    std::vector<uint32_t> entries(kCount);
    for (uint64_t block = 0; block < kCount; ++block)
        entries[block] = block % 3 == 0 ? 0 : 2 + 8 * block;
    Bytes file(kCopy);
    std::ranges::copy(BytesOf(std::span(entries)), &file[kTable]);
    Append(file, BytesOf(std::span(entries)));
    MemorySpace space(file);
    BlockTable table(space, {.diskSize = kCount * 4 * KiB,
                             .blockSize = 4 * KiB,
                             .entryCount = kCount,
                             .tableOffset = kTable,
                             .entryUnit = 512,
                             .cachedPages = 2});
    ASSERT_EQ(table.LoadWindow({0, kCount * 4 * KiB}), S_OK);

    const auto expectEntries = [&](const std::string& when) {
        // Back and forth over the pages, so that each is given up and read again.
        for (const uint64_t stride : {1, 1021, 4099}) {
            for (uint64_t step = 0, block = 0; step < kCount; ++step, block = (block + stride) % kCount) {
                Place place;
                ASSERT_EQ(table.Locate(block, place), S_OK);
                const uint64_t offset = uint64_t{entries[block]} * 512;
                ASSERT_EQ(place.kind == Place::Stored ? place.offset : 0, offset)
                    << when << ", block " << block;
            }
        }
        EXPECT_TRUE(SameBytes(Slice(space.Contents(), kTable, kCount * 4), BytesOf(std::span(entries))))
            << when;
    };
    expectEntries("as made");

    // Across the end of a page, and in the last page, which is only half full.
    for (const auto& [first, count] : {std::pair<uint64_t, size_t>{1020, 10}, {4600, 8}, {0, 3000}}) {
        std::vector<uint32_t> stored(count);
        for (size_t index = 0; index < count; ++index)
            stored[index] = entries[first + index] = 3 + 8 * (first + index + kCount);
        ASSERT_EQ(table.Store(first, stored), S_OK);
        Place place;
        ASSERT_EQ(table.Locate(4000, place), S_OK); // Gives up a page that was just stored.
        ASSERT_EQ(table.StoreCopy(kCopy, first, count), S_OK);
        EXPECT_TRUE(SameBytes(Slice(space.Contents(), kCopy, kCount * 4), BytesOf(std::span(entries))));
        expectEntries("stored at " + std::to_string(first));
    }

    // A store that fails changes nothing in memory.
    space.failures = 1;
    const uint32_t lost = 5;
    EXPECT_EQ(table.Store(2048, {&lost, 1}), E_FAIL);
    expectEntries("after a failure");
    // Two pages are kept; one that fails to be read in place of another leaves nothing behind.
    Place place;
    ASSERT_EQ(table.Locate(1030, place), S_OK);
    ASSERT_EQ(table.Locate(2050, place), S_OK);
    for (const uint64_t block : {10, 3100, 10}) {
        space.readFailures = 1;
        EXPECT_EQ(table.Locate(block, place), E_FAIL) << block;
    }
    expectEntries("after failed reads");
    EXPECT_EQ(table.Store(kCount - 1, std::vector<uint32_t>(2)), E_FAIL);
}

} // namespace
} // namespace NTest
