/*
 * Runs reads and writes of odd offsets, sizes and addresses through CDiskImageIOBase on a file
 * opened without buffering, where the system itself takes only aligned requests. The fixture keeps
 * in contents what the file should hold; a test applies each write to both and compares them at
 * the end. FileWatch sees the file operations beneath, to make one fail or to count the reads.
 */
#include "frame/aligned_io.h"
#include "support/checks.h"
#include "support/data.h"
#include "support/file_faults.h"

namespace NTest {
namespace {

using namespace NPlatform;

struct AlignedIo : testing::Test {
    AlignedIo()
    {
        Must(file.Open(WriteFile(path, contents).u16string(), OpenMode::ReadWrite, Buffering::Unbuffered));
    }

    TempFolder folder;
    // Made from folder, which must therefore be declared before it.
    Path path = folder / "file";
    Bytes contents = RandomBytes(5 * MiB);
    File file;
    CDiskImageIOBase io;
};

TEST_F(AlignedIo, AnyRangeOfAnUnbufferedFileIsReadAndWrittenFromAnyAddress)
{
    // They cover an aligned range, one inside a sector, one across the border at 512, a single
    // byte, and two of more than 4 MiB. All end within the 5 MiB of contents, so the copy below
    // needs no resize.
    const std::pair<size_t, size_t> ranges[] = {{8192, 4096}, {1000, 100},         {510, 10},
                                                {512, 1},     {7, 4 * MiB + 1000}, {512, 4 * MiB + 512}};
    for (const auto& [offset, size] : ranges) {
        Bytes memory = RandomBytes(size + 1, offset);
        const MutableByteView oddlyPlaced = std::span(memory).subspan(1);
        ASSERT_EQ(io.WriteAt(file, offset, oddlyPlaced), S_OK);
        std::ranges::copy(oddlyPlaced, &contents[offset]);

        // Reading from half the offset brings other bytes than those just written, so a read that
        // left the memory untouched would show.
        ASSERT_EQ(io.ReadExactAt(file, offset / 2, oddlyPlaced), S_OK);
        EXPECT_TRUE(SameBytes(oddlyPlaced, Slice(contents, offset / 2, size)));
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), contents));
}

TEST_F(AlignedIo, TheEndOfTheFileShortensAReadAndAWriteMovesItByWholeSectors)
{
    Bytes buffer(100, 0xFF);
    size_t done = 0;
    EXPECT_EQ(io.ReadAt(file, contents.size() - 30, buffer, done), S_OK);
    EXPECT_EQ(done, 30);
    // The last argument is the status to return when the file ends too early.
    EXPECT_EQ(io.ReadExactAt(file, contents.size() - 30, buffer, E_ABORT), E_ABORT);
    EXPECT_EQ(io.ReadPaddedAt(file, contents.size() + 30, buffer), S_OK);
    EXPECT_TRUE(IsAllZeros(buffer));

    // Only whole sectors can be written, so a byte at 30 past the end adds 512, with zeros around
    // it.
    ASSERT_EQ(io.WriteAt(file, contents.size() + 30, ToBytes("x")), S_OK);
    contents.resize(contents.size() + 512);
    contents[contents.size() - 512 + 30] = 'x';
    EXPECT_TRUE(SameBytes(ReadFile(path), contents));
}

TEST_F(AlignedIo, ARefusedBufferIsTriedOnceMoreAndOtherFailuresAreFinal)
{
    AlignedBuffer buffer;
    Must(buffer.Reserve(4096));
    for (const SystemError error :
         {SystemError::InvalidUserBuffer, SystemError::NoAccess, SystemError::IoDevice}) {
        int calls = 0;
        // Only the first operation fails, so a second attempt succeeds if one is made.
        const FileWatch watch([&](const FileEvent&) { return ++calls == 1 ? StatusOf(error) : S_OK; });
        const bool retried = error != SystemError::IoDevice;
        // Starts at 1 to show that a failed read sets it to 0.
        size_t done = 1;
        EXPECT_EQ(io.ReadAt(file, 8192, buffer.First(4096), done), retried ? S_OK : kIoError);
        EXPECT_EQ(done, retried ? 4096 : 0);
        EXPECT_EQ(calls, retried ? 2 : 1);
    }
    EXPECT_TRUE(SameBytes(buffer.First(4096), Slice(contents, 8192, 4096)));
    EXPECT_EQ(io.WriteAt(File(), 0, contents), E_INVALIDARG);
}

TEST_F(AlignedIo, WritesInARowReadBackNothingAndKeepWhatCameBetween)
{
    // The file grows ahead of its contents, as a VDI's does, and new blocks go at their end.
    Must(file.SetSize(4608));
    contents.resize(4608);
    FileExtent extent{contents.size(), contents.size(), 32 * MiB};
    AlignedBuffer memory;
    Must(memory.Reserve(MiB));
    int reads = 0;
    const auto write = [&](uint64_t offset, size_t size, uint64_t seed) {
        const Bytes data = RandomBytes(size, seed);
        std::ranges::copy(data, memory.First(size).begin());
        ASSERT_EQ(io.WriteGrowing(file, extent, offset, memory.First(size)), S_OK);
        contents.resize(std::max(contents.size(), offset + size));
        std::ranges::copy(data, &contents[offset]);
    };

    // A block ends one sector past the start of a block of the file system, and the next one begins there.
    write(4608, MiB, 1);
    {
        const FileWatch watch([&](const FileEvent& event) {
            reads += event.operation == FileOperation::Read;
            return S_OK;
        });
        // Starts at 257 * 4096 + 512, so the sector before it shares its block. That sector must
        // be known from the write before, as no read is allowed. The end is at 2 MiB + 2048, again
        // inside a block.
        write(4608 + MiB, MiB - 2560, 2);
    }
    EXPECT_EQ(reads, 0);
    // What another write puts in that block of the file system must survive the next write in a row.
    write(2 * MiB + 512, 512, 3);
    // Continues where the second write ended. A copy of the block kept since then lacks the sector
    // at 2 MiB + 512 and would wipe it out if written back.
    write(2 * MiB + 2048, MiB, 4);
    // The file is longer than what was written, and the rest must be zeros.
    contents.resize(extent.length);
    EXPECT_TRUE(SameBytes(ReadFile(path), contents));
}

} // namespace
} // namespace NTest
