/*
 * Tests reads at chosen offsets inside ZIP entries, then the extraction of whole items. The
 * fixture lays the data of 12 entries end to end without ZIP headers, so each call must tell the
 * reader where the entry starts and whether it is stored. Its Read loops until it has enough bytes
 * or the reader reports the end, and the tests compare the result with a slice of the original
 * data. The last test builds a whole ZIP with wrong sizes, data or CRC and looks at each item's
 * status.
 */
#include "archive/seekzip/seek_zip.h"

#include "support/archives.h"
#include "support/file_faults.h"

#include <random>
#include <thread>

using namespace NDVModule;
using namespace NSeekZip;
using testing::ElementsAre;
using testing::Pair;

namespace NTest {
namespace {

constexpr size_t kEntrySize = 400'000;

/// A file of bare entries, more than the reader keeps open. Every third is stored.
class SeekZip : public testing::Test {
protected:
    struct Entry {
        Bytes data;
        uint64_t position;
        bool stored;
    };

    SeekZip()
    {
        Bytes file;
        for (int number = 1; number <= 12; ++number) {
            // The position is the size of the file before this entry is appended. Numbers 3, 6, 9
            // and 12 are stored, so entries[1] is deflated and entries[2] is stored.
            const Entry& entry = entries.emplace_back(
                Entry{CompressibleBytes(kEntrySize, number), file.size(), number % 3 == 0});
            Append(file, entry.stored ? entry.data : ZipEntry::Deflated("", entry.data).packed);
        }
        Must(CreateSeekZip(reader.Put()));
        Must(reader->Open(WriteFile(folder / "entries", file).u16string().c_str()));
    }

    Bytes Read(const Entry& entry, uint64_t offset, uint32_t size)
    {
        Bytes result;
        // The first length of 1 just lets the loop begin. Later a length of 0 from the reader
        // means that the entry has ended.
        for (uint32_t length = 1; length != 0 && result.size() < size;) {
            const uint8_t* data = nullptr;
            const auto wanted = length = static_cast<uint32_t>(size - result.size());
            Must(reader->Read(entry.position, entry.stored, offset + result.size(), &data, &length));
            // The reader may offer more bytes than were asked for, and the surplus is cut here. If
            // it offers fewer, the loop asks again from where they stopped.
            Append(result, ByteView(data, std::min(length, wanted)));
        }
        return result;
    }

    void ReadAtRandom(std::mt19937& random)
    {
        const Entry& entry = entries[random() % entries.size()];
        const size_t offset = random() % kEntrySize;
        const auto size = static_cast<uint32_t>(std::min<size_t>(random() % 70'000, kEntrySize - offset));
        ASSERT_TRUE(SameBytes(Read(entry, offset, size), Slice(entry.data, offset, size)));
    }

    const TempFolder folder;
    std::vector<Entry> entries;
    ComPtr<ISeekZipInterface> reader;
};

TEST_F(SeekZip, ReadsAnyRangeOfAnyEntryAndNothingPastItsEnd)
{
    std::mt19937 random(1);
    for (int round = 0; round < 200; ++round)
        ReadAtRandom(random);

    EXPECT_EQ(Read(entries[0], kEntrySize - 5, 100), Slice(entries[0].data, kEntrySize - 5, 5));
    EXPECT_EQ(Read(entries[0], kEntrySize - 5, 5), Slice(entries[0].data, kEntrySize - 5, 5));
    for (const Entry& entry : {entries[1], entries[2]})
        EXPECT_EQ(Read(entry, ~uint64_t{0}, 100), Bytes());
}

TEST_F(SeekZip, EightEntriesReadInTurnsAreEachDecodedOnce)
{
    uint64_t bytesRead = 0;
    const FileWatch watch([&](const FileEvent& event) {
        bytesRead += event.size;
        return S_OK;
    });
    for (size_t offset = 0; offset < kEntrySize; offset += 4000) {
        for (const Entry& entry : std::span(entries).first(8))
            ASSERT_TRUE(SameBytes(Read(entry, offset, 4000), Slice(entry.data, offset, 4000)));
    }
    // The 8 entries take 100 turns of 4000 bytes each. Starting a deflated entry anew at each turn
    // would read its beginning again and again and break this bound.
    EXPECT_LT(bytesRead, 8 * kEntrySize);
}

TEST_F(SeekZip, GoesOnAfterAFailedReadOfTheFile)
{
    {
        const FileWatch failing([](const FileEvent& event) { return event.offset == 0 ? S_OK : kIoError; });
        EXPECT_EQ(Read(entries[0], kEntrySize - 10, 10), Bytes());
    }
    EXPECT_EQ(Read(entries[0], kEntrySize - 10, 10), Slice(entries[0].data, kEntrySize - 10, 10));
}

TEST_F(SeekZip, DecodersAreResumedAndDestroyedOnOtherThreads)
{
    std::mt19937 random(2);
    // The temporary thread joins at the end of the statement, so the rounds run one after another
    // and never share the reader or the random numbers at the same time.
    for (int round = 0; round < 40; ++round)
        std::jthread([&] { ReadAtRandom(random); });
    std::jthread([&] { reader.Reset(); });
}

TEST(SeekZipExtract, OnlyStoreAndDeflateThemselvesAreItsMethods)
{
    EXPECT_EQ(ZipMethodOf(u"store"), ZipMethod::Store);
    EXPECT_EQ(ZipMethodOf(u"Deflate:Maximum"), ZipMethod::Deflate);
    for (const StringView other :
         {u"Deflate64", u"Deflate64:Fast", u"AES-256 Store", u"ZipCrypto Deflate", u""})
        EXPECT_EQ(ZipMethodOf(other), ZipMethod::Other);
}

TEST(SeekZipExtract, AnItemGivesNoMoreThanItsSizeAndIsCheckedAgainstItsCrc)
{
    const Bytes data = CompressibleBytes(100'000);
    std::vector<ZipEntry> entries;
    for (const char* name : {"longer", "shorter", "garbled", "without a CRC"})
        entries.push_back(ZipEntry::Deflated(name, data));
    // Ten bytes come out and then fail the CRC of all 100,000. The second item claims 100,001
    // bytes, one more than its data holds. 0xFF begins a deflate block of the reserved type 3,
    // which cannot be decoded. A CRC of 0 counts as none, so the last item passes.
    entries[0].size = 10;
    entries[1].size += 1;
    entries[2].packed[0] = 0xFF;
    entries[3].crc = 0;
    const TempFolder folder;
    const auto archive = Browse(WriteFile(folder / "a.zip", BuildZip(entries)));
    const auto host = MakeObject<ExtractHost>();
    Must(As<IDVArchiveExtractToStream>(archive)->Extract(nullptr, kAllItems, host.Get()));

    EXPECT_THAT(host->results, ElementsAre(Pair(0, ERR_ITEM_CRC), Pair(1, ERR_ITEM_DATA),
                                           Pair(2, ERR_ITEM_DATA), Pair(3, S_OK)));
    EXPECT_EQ(host->data[0], Slice(data, 0, 10));
}

} // namespace
} // namespace NTest
