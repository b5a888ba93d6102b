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
        FillWithZeros(buffer);
        if (offset < bytes_.size())
            std::ranges::copy(Slice(bytes_, offset, buffer.size()), buffer.begin());
        return S_OK;
    }
    HRESULT WriteAt(uint64_t, ByteView) override { return E_NOTIMPL; }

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

} // namespace
} // namespace NTest
