/*
 * Checks random access into deflated data: points saved while decoding let a later read start near
 * its target instead of at the beginning. A Decoder ties a counting source in memory to an
 * EntryBook, which keeps the points and the expected size and checksum, and to the ZipX that uses
 * both. How much was decoded is judged by the compressed bytes the source handed out.
 */
#include "archive/seekzip/inflater.h"

#include "support/archives.h"

#include <random>

namespace NTest {
namespace {

using namespace NSeekZip;

/// An entry's compressed bytes in memory, handed out in pieces as a file would, and counted.
class MemorySource final : public I_ReadZip {
public:
    explicit MemorySource(Bytes packed) : packed_(std::move(packed)) {}

    HRESULT ReadCompressed(uint64_t offset, ByteView& data) override
    {
        constexpr size_t kPiece = 128 * KiB;
        // The view points into packed_, so it lives as long as the source. Of 300 KiB, offset 256
        // KiB gives the last 44 KiB, and an offset at or past the end gives an empty view, still
        // with S_OK.
        data =
            offset < packed_.size()
                ? ByteView(packed_).subspan(offset).first(std::min(kPiece, packed_.size() - size_t(offset)))
                : ByteView();
        bytesRead += data.size();
        return S_OK;
    }

    uint64_t bytesRead = 0;

private:
    const Bytes packed_;
};

struct Decoder {
    Decoder(ByteView data, size_t budget) : source(ZipEntry::Deflated("", data).packed), book(budget)
    {
        // Kept as a pointer, so a later Find for another entry must not move this record.
        entry = &book.Find(0, false);
        EXPECT_TRUE(inflater.ZipXInit());
    }

    Bytes Read(uint64_t offset, size_t size)
    {
        Bytes result;
        // One ReadAt may give less than is wanted or more, so pieces are gathered and the last is
        // trimmed. A failure or the end of the data shows as a short result.
        while (result.size() < size) {
            ByteView data;
            if (Failed(inflater.ReadAt(*entry, offset + result.size(), data)) || data.empty())
                break;
            Append(result, data.first(std::min(data.size(), size - result.size())));
        }
        return result;
    }

    MemorySource source;
    EntryBook book;
    EntryRecord* entry;
    // Must stay below source and book: members are built in this order, and it refers to both.
    ZipX inflater{source, book};
};

TEST(Inflater, AfterOnePassAReadAnywhereDecodesOneSpanAndBackwardsEachSpanOnce)
{
    const Bytes data = CompressibleBytes(24 * MiB);
    Decoder decoder(data, 16 * MiB);
    // Asking for the last byte forces a pass over the whole entry, which leaves the points behind.
    ASSERT_EQ(decoder.Read(data.size() - 1, 1), Slice(data, data.size() - 1, 1));
    const uint64_t packedSize = decoder.source.bytesRead;
    EXPECT_GE(decoder.entry->points.size(), 20);

    std::mt19937_64 random(1);
    for (int read = 0; read < 50; ++read) {
        const uint64_t offset = random() % data.size();
        const uint64_t before = decoder.source.bytesRead;
        ASSERT_TRUE(SameBytes(decoder.Read(offset, 4 * KiB), Slice(data, offset, 4 * KiB)));
        // The share of one MiB out of 24, plus two pieces of 128 KiB for reading past the edges.
        EXPECT_LT(decoder.source.bytesRead - before, packedSize / 24 + 256 * KiB) << offset;
    }

    const uint64_t before = decoder.source.bytesRead;
    for (uint64_t end = data.size(); end > 0;) {
        const uint64_t offset = end - std::min<uint64_t>(end, 64 * KiB);
        ASSERT_TRUE(SameBytes(decoder.Read(offset, end - offset), Slice(data, offset, end - offset)));
        end = offset;
    }
    // Sixteen reads of 64 KiB fall into each MiB. Decoding the span again for each would cost many
    // times the packed size, so decoded output has to be kept between reads.
    EXPECT_LT(decoder.source.bytesRead - before, packedSize * 3 / 2);
}

TEST(Inflater, PointsStayWithinTheirBudgetAndStillLeadToTheRightBytes)
{
    const Bytes data = RandomBytes(12 * MiB);
    // Deflate windows are up to 32 KiB and random data does not shrink, so about six points fit.
    // Twelve MiB at one point per MiB would need more, hence the wider span expected below.
    constexpr size_t kBudget = 200 * KiB;
    Decoder decoder(data, kBudget);
    std::mt19937_64 random(2);
    for (int read = 0; read < 30; ++read) {
        const uint64_t offset = random() % data.size();
        ASSERT_TRUE(SameBytes(decoder.Read(offset, 100'000), Slice(data, offset, 100'000)));
        EXPECT_LE(decoder.book.PointBytes(), kBudget);
    }
    EXPECT_GT(decoder.entry->span, 1 * MiB);
    EXPECT_FALSE(decoder.entry->points.empty());

    // Another entry's points go before those of the entry that is being read.
    EntryRecord& other = decoder.book.Find(1, false);
    decoder.book.AddPoint(other, {.output = 1, .window = Bytes(kBudget / 2)});
    EXPECT_TRUE(decoder.entry->points.empty());
    EXPECT_EQ(other.points.size(), 1);
}

TEST(Inflater, AnEntryIsJudgedByTheDecodingThatReachesItsEnd)
{
    const Bytes data = CompressibleBytes(3 * MiB);
    const uint32_t crc = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
    // One byte less than the data gives a checksum over too few bytes, so the CRC is at fault. One
    // byte more can never be reached, which is a data error whatever checksum is expected.
    struct Case {
        uint64_t size;
        uint32_t crc;
        HRESULT status;
    } const cases[] = {
        {data.size(), crc, S_OK},
        {data.size(), crc ^ 1, ERR_ITEM_CRC},
        {data.size() - 1, crc, ERR_ITEM_CRC},
        {data.size() + 1, crc, ERR_ITEM_DATA},
        {data.size() + 1, 0, ERR_ITEM_DATA},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.size - data.size());
        Decoder decoder(data, 16 * MiB);
        decoder.book.Expect(0, false, each.size, each.crc);
        // Bytes before the end are handed out; they cannot be judged yet.
        EXPECT_EQ(decoder.Read(2 * MiB, 100), Slice(data, 2 * MiB, 100));
        ByteView tail;
        // Reaching the last expected byte is what brings the verdict.
        EXPECT_EQ(decoder.inflater.ReadAt(*decoder.entry, each.size - 1, tail), each.status);
        ByteView again;
        // The verdict stays with the entry: even its first bytes, good in themselves, are now
        // refused if it failed.
        EXPECT_EQ(decoder.inflater.ReadAt(*decoder.entry, 0, again), each.status);
        EXPECT_EQ(again.empty(), Failed(each.status));
    }
}

} // namespace
} // namespace NTest
