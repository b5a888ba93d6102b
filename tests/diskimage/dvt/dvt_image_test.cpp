/*
 * Checks reading and writing of DVT images stored as runs, as plain block tables and as encrypted
 * ones. A test builds a file from a known disk, may damage or cut it, mounts it, and compares the
 * volume with a copy in memory that is changed in step with the writes. The file's bytes are also
 * decoded by a helper that does not go through the mount. Faults and size limits last as long as
 * the object that sets them, so scopes decide which steps they hit.
 */
#include "diskimage/dvt/dvt_image.h"
#include "support/dvt_images.h"
#include "support/file_faults.h"
#include "support/file_size_limit.h"

#include <random>
#include <thread>

using namespace NDVModule;

namespace NTest {
namespace {

using Disk = ComPtr<IDVModuleDiskImage>;

constexpr size_t kSector = kDiskSectorSize;
constexpr size_t kBlock = 4096;

/// Data in every third one of the first blocks, zeros elsewhere.
Bytes PatchyDisk(size_t usedBlocks, size_t size = 1 * MiB)
{
    Bytes disk(size);
    // The block number is the seed, so tests can name the content of a block: the one at 3 *
    // kBlock is RandomBytes(kBlock, 1). With 36 used blocks the last is block 105 of the 256 in 1
    // MiB.
    for (size_t block = 0; block < usedBlocks; ++block)
        std::ranges::copy(RandomBytes(kBlock, block), &disk.at(3 * block * kBlock));
    return disk;
}

/// Keeps `expected` in step.
void WriteRandom(const Disk& disk, Bytes& expected, size_t sector, size_t count)
{
    // Seeds from 1000 on stay clear of the small ones behind the first content, so new data
    // differs from old.
    const Bytes data = RandomBytes(count * kSector, 1000 + sector + count);
    EXPECT_EQ(WriteVolume(disk, sector * kSector, data), S_OK);
    std::ranges::copy(data, &expected.at(sector * kSector));
}

struct DvtFile : testing::Test {
    Disk Open(std::string_view password = {}) const
    {
        return Mount<IDVModuleDiskImage>(path, HostWithPassword(password));
    }

    const TempFolder folder;
    const Path path = folder / "disk.dvt";
};

struct Kind {
    const char* name;
    DvtShape shape;
};

struct DvtKind : DvtFile, testing::WithParamInterface<Kind> {
    Disk Open() const { return DvtFile::Open(GetParam().shape.password); }
    Bytes DiskInFile() const { return DiskInDvt(ReadFile(path), GetParam().shape.password); }
};

// The shapes put the edges in different places. Blocks of 3 sectors leave a last block of 2
// sectors on a disk of 2048, blocks of 700 KiB leave one of 324 KiB, and a table at 1000 starts in
// the middle of a sector.
INSTANTIATE_TEST_SUITE_P(Dvt, DvtKind,
                         testing::Values(Kind{"Runs", {.version = 0}}, Kind{"Version1", {.version = 1}},
                                         Kind{"Version2", {.blockBytes = 3 * kSector}},
                                         Kind{"Encrypted", {.password = "sésame"}},
                                         Kind{"LargeBlocks", {.password = "x", .blockBytes = 700 * KiB}},
                                         Kind{"OddTableOffset", {.password = "x", .tableOffset = 1000}}),
                         ByName());

TEST_P(DvtKind, IsReadAndWrittenAsDocumented)
{
    Bytes expected = PatchyDisk(10);
    WriteFile(path, BuildDvt(GetParam().shape, expected));
    std::mt19937 random(1);
    // The second mount has to find what the first one wrote. The file is compared while the disk
    // is still open, so no write may be held back until it closes.
    for (int mount = 0; mount < 2; ++mount) {
        const Disk disk = Open();
        EXPECT_TRUE(SameBytes(ReadVolume(disk), expected));
        for (int write = 0; write < 60; ++write)
            WriteRandom(disk, expected, random() % 2000, 1 + random() % 20);
        EXPECT_TRUE(SameBytes(ReadVolume(disk), expected));
        EXPECT_TRUE(SameBytes(DiskInFile(), expected));
    }
    WriteRandom(Open(), expected, 0, expected.size() / kSector);
    EXPECT_TRUE(SameBytes(DiskInFile(), expected));
}

TEST_P(DvtKind, AWriteCutShortAtAnyStepSpoilsNoOtherSector)
{
    // 36 runs fill a header of one sector. The write meets stored sectors and new ones.
    const Bytes before = PatchyDisk(36);
    const Bytes file = BuildDvt(GetParam().shape, before);
    // Block 102 is stored (3 * 34), and starting at its second sector leaves one sector that must
    // survive. With 4 KiB blocks the write covers 40 sectors and also meets stored block 105. With
    // 700 KiB blocks it would run past the disk and is cut to 630,272 bytes.
    const size_t offset = 102 * kBlock + kSector;
    const Bytes data = RandomBytes(GetParam().shape.blockBytes + 4 * kBlock, 99);
    const size_t size = std::min(data.size(), before.size() - offset);

    HRESULT status = kIoError;
    // Each round starts from the same file and lets one more change through, until the write
    // succeeds. The failure thus falls on each step in turn.
    for (int allowed = 0; status != S_OK; ++allowed) {
        SCOPED_TRACE(allowed);
        WriteFile(path, file);
        {
            const Disk disk = Open();
            const FileWatch watch(FailChangesAfter(allowed));
            status = WriteVolume(disk, offset, Slice(data, 0, size));
            ASSERT_THAT(status, testing::AnyOf(S_OK, kIoError));
        }
        const Disk disk = Open();
        Bytes after = ReadVolume(disk);
        // A sector inside the write may hold its old or its new bytes. Those with the new bytes
        // are set back to the old, so the comparison below fails for a sector that mixes both and
        // for a change outside the write.
        for (size_t at = 0; at < size; at += kSector) {
            if (Slice(after, offset + at, kSector) == Slice(data, at, kSector))
                std::ranges::copy(Slice(before, offset + at, kSector), &after[offset + at]);
        }
        EXPECT_TRUE(SameBytes(after, before));

        // The image left by the failed write must still open for writing and take the same range.
        WriteRandom(disk, after, offset / kSector, size / kSector);
        EXPECT_TRUE(SameBytes(DiskInFile(), after));
    }
}

TEST_P(DvtKind, ADiskThatFillsWithinASectorLeavesTheFileAsItWas)
{
    const Bytes file = BuildDvt(GetParam().shape, PatchyDisk(1));
    WriteFile(path, file);
    {
        // This leaves room for one sector and 188 bytes of the next, so the file fills up in the
        // middle of a sector.
        const FileSizeLimit limit(file.size() + 700);
        EXPECT_EQ(WriteVolume(Open(), 900 * KiB, RandomBytes(kBlock)), kDiskFull);
    }
    EXPECT_TRUE(SameBytes(ReadFile(path), file));
}

TEST_P(DvtKind, ACutFileOpensReadOnlyAndFailsOnlyWhereDataIsMissing)
{
    Bytes contents = PatchyDisk(2);
    // Makes the last block a stored one. The builder lays stored parts out from the end of the
    // disk to its beginning, so the sector cut off the file belongs to block 0, and the end of the
    // disk can still be read.
    contents.back() = 1;
    Bytes file = BuildDvt(GetParam().shape, contents);
    file.resize(file.size() - kSector);
    WriteFile(path, file);

    const Disk disk = Open();
    EXPECT_TRUE(disk->IsReadOnly());
    EXPECT_TRUE(SameBytes(ReadVolume(disk, 900 * KiB, 124 * KiB), Slice(contents, 900 * KiB, 124 * KiB)));
    // This reads into the expected bytes themselves, so it has to follow the comparison.
    EXPECT_EQ(disk->ReadSectors(0, contents.size(), contents.data(), nullptr),
              StatusOf(SystemError::EndOfFile));
}

TEST_F(DvtFile, ThreadsShareAnEncryptedImage)
{
    Bytes expected = PatchyDisk(0);
    WriteFile(path, BuildDvt({.password = "x"}, expected));
    const Disk disk = Open("x");
    {
        std::vector<std::jthread> threads;
        for (size_t first = 0; first < 4; ++first) {
            threads.emplace_back([&, first] {
                // Neighbouring sectors go to different threads, so all four meet in the same new
                // block of 8 sectors, yet no two of them touch the same bytes of the shared copy.
                // The threads are joined when their vector goes out of scope, before the file is
                // checked.
                for (size_t sector = first; sector < 200; sector += 4) {
                    WriteRandom(disk, expected, sector, 1);
                    EXPECT_EQ(ReadVolume(disk, sector * kSector, kSector),
                              Slice(expected, sector * kSector, kSector));
                }
            });
        }
    }
    EXPECT_TRUE(SameBytes(DiskInDvt(ReadFile(path), "x"), expected));
}

TEST_F(DvtFile, NewRunsAreAppendedAndAFullHeaderTakesTheRunBehindIt)
{
    Bytes expected = PatchyDisk(35);
    WriteFile(path, BuildDvt({.version = 0}, expected));
    const auto runAt = [&](size_t entry) {
        return RecordAt<std::array<uint32_t, 3>>(ReadFile(path), kDvtRunTable + entry * 12).value();
    };
    using testing::ElementsAre;

    // Around the run of sectors 24 to 31. The file has 1 + 35 * 8 sectors so far.
    WriteRandom(Open(), expected, 20, 15);
    const Bytes file = ReadFile(path);
    EXPECT_THAT(runAt(35), ElementsAre(20, 4, 281));
    EXPECT_THAT(runAt(36), ElementsAre(32, 3, 285));
    // The run that lay in file sectors 1 to 8 moves behind the new ones, to 285 + 3 = 288, and the
    // header grows over its old place from 1 to 9 sectors. The file then ends at 288 + 8 = 296.
    EXPECT_THAT(runAt(0), ElementsAre(34 * 24, 8, 288));
    EXPECT_EQ(GetField(file, kDvtHeaderSectors), 9u);
    EXPECT_EQ(GetField(file, kDvtFileSectors), 296u);
    EXPECT_TRUE(IsAllZeros(Slice(file, kSector, 8 * kSector)));
    EXPECT_TRUE(SameBytes(DiskInDvt(file), expected));
}

TEST_F(DvtFile, AFullHeaderWithNoRunBehindItCannotGrow)
{
    const Bytes contents = PatchyDisk(36);
    Bytes file = BuildDvt({.version = 0}, contents);
    // Moves the first run to the end of the file, sector 1 + 36 * 8 = 289, so that no run starts
    // right behind the header. The size has to be taken before the append.
    SetField(file, kDvtRunTable + 8, file.size() / kSector);
    Append(file, Slice(file, kSector, kBlock));
    WriteFile(path, file);

    EXPECT_EQ(WriteVolume(Open(), kBlock, RandomBytes(kSector)), E_FAIL);
    EXPECT_TRUE(SameBytes(ReadVolume(Open()), contents));
}

TEST_F(DvtFile, ALastBlockWithoutAnEntryReadsAsZerosAndRefusesWrites)
{
    // The table's 128 entries of 4 bytes fill one sector, so block 128, which is one sector long,
    // has no entry.
    const Bytes file = BuildDvt({}, PatchyDisk(1, 128 * kBlock + kSector));
    WriteFile(path, file);
    EXPECT_EQ(WriteVolume(Open(), 128 * kBlock, RandomBytes(kSector)), ERR_DVT_TAIL_NOT_WRITABLE);
    EXPECT_EQ(ReadVolume(Open(), 128 * kBlock, kSector), Bytes(kSector));
    EXPECT_TRUE(SameBytes(ReadFile(path), file));
}

TEST_F(DvtFile, ANewBlockKeepsToTheGridAfterAnUnfinishedOne)
{
    Bytes expected = PatchyDisk(1);
    Bytes file = BuildDvt({}, expected);
    // Three stray sectors follow the stored block. A new block put straight behind them would lie
    // off the grid, and the next mount would be read-only.
    Append(file, RandomBytes(3 * kSector));
    WriteFile(path, file);

    WriteRandom(Open(), expected, 100, 1);
    EXPECT_FALSE(Open()->IsReadOnly());
    EXPECT_TRUE(SameBytes(ReadVolume(Open()), expected));
}

struct Damage {
    const char* what;
    uint32_t version;
    size_t field;
    uint32_t value;
};

Bytes Damaged(const Damage& damage)
{
    Bytes file = BuildDvt({.version = damage.version}, PatchyDisk(3));
    SetField(file, damage.field, damage.value);
    // Sealed again so that the damaged field itself is judged and not the header's check value.
    SealDvt(file);
    return file;
}

TEST_F(DvtFile, ATableThatWritesWouldSpoilOpensReadOnly)
{
    // The blocks lie at file sectors 3, 11 and 19; the runs at 1, 9 and 17.
    for (const Damage& damage : {Damage{"a block off the grid", 1, kSector + 4, 4},
                                 {"a block in the header", 2, kSector + 4, 0},
                                 {"a block twice", 2, kSector + 4, 11},
                                 {"a block beyond the file", 2, kSector + 4, 27},
                                 {"a run in the header", 0, kDvtRunTable + 8, 0},
                                 {"two runs in one place", 0, kDvtRunTable + 8, 8},
                                 {"two runs of one sector", 0, kDvtRunTable, 31}}) {
        SCOPED_TRACE(damage.what);
        const auto host = WritingHost();
        const Disk disk = Mount<IDVModuleDiskImage>(WriteFile(path, Damaged(damage)), host);
        EXPECT_TRUE(host->offered.at(0).readOnly);
        EXPECT_EQ(WriteVolume(disk, 0, Bytes(kSector)), E_FAIL);
        // Block 3 must read as built whatever the damage. In the last case another run claims
        // sector 31 as well, and the run that starts at 24 still supplies it.
        EXPECT_TRUE(SameBytes(ReadVolume(disk, 3 * kBlock, kBlock), RandomBytes(kBlock, 1)));
    }
}

TEST_F(DvtFile, SizesThatTheFileCannotBackAreRefused)
{
    // A table of 1024 bytes at 0xFFFFFE00 would end at 512 if the sum were kept in 32 bits, and so
    // seem to fit. A disk of 0xFFFFFFFF sectors needs 2^29 entries, a table of 2 GiB.
    for (const Damage& damage : {Damage{"no block size", 1, kDvtBlockBytes, 0},
                                 {"an odd block size", 2, kDvtBlockBytes, kBlock + 16},
                                 {"a table beyond the file", 2, kDvtTableOffset, 0xFFFFFE00},
                                 {"a table larger than the file", 2, kDvtDiskSectors, 0xFFFFFFFF},
                                 {"no header", 0, kDvtHeaderSectors, 0},
                                 {"a header larger than the file", 0, kDvtHeaderSectors, 0xFFFFFFFF}})
        EXPECT_EQ(TryMount(WriteFile(path, Damaged(damage))), ERR_DVT_HEADER_INVALID) << damage.what;

    Bytes endless = BuildDvt({.version = 0}, PatchyDisk(3));
    // Leaves no zero entry before the end of the header that could close the list of runs.
    std::fill(&endless[kDvtRunTable], &endless[kSector], 1);
    EXPECT_EQ(TryMount(WriteFile(path, endless)), ERR_DVT_HEADER_INVALID);
    EXPECT_EQ(TryMount(WriteFile(path, Damaged({"", 2, kDvtVersion, 3}))), ERR_DVT_VER_NOT_SUPPORT);
}

TEST_F(DvtFile, ADamagedHeaderIsRefusedBeforeAPasswordIsAsked)
{
    const auto host = HostWithPassword("x");
    for (const DvtShape& shape : {DvtShape{.version = 1}, {}, {.password = "x"}}) {
        Bytes file = BuildDvt(shape, PatchyDisk(1));
        // One byte less leaves a length that is not whole sectors, which is refused, whereas a
        // file short of one whole sector opens read-only.
        for (const size_t size : {size_t{4}, file.size() - 1})
            EXPECT_EQ(TryMount(WriteFile(path, Slice(file, 0, size)), host), ERR_DVT_HEADER_INVALID);
        file[kSector - 1] ^= 1;
        EXPECT_EQ(TryMount(WriteFile(path, file), host), ERR_DVT_HEADER_INVALID);
    }
    EXPECT_EQ(host->password.timesAsked, 0);
}

TEST_F(DvtFile, AWrongPasswordIsRefusedAndChangesNothing)
{
    Bytes file = BuildDvt({.password = "right"}, PatchyDisk(1));
    WriteFile(path, file);
    for (const std::string& wrong : {std::string("Right"), std::string(), std::string(129, 'x')})
        EXPECT_EQ(TryMount(path, HostWithPassword(wrong)), ERR_DVT_PASSWORD_ERROR);
    EXPECT_EQ(TryMount(path, WritingHost()), E_ABORT);
    EXPECT_TRUE(SameBytes(ReadFile(path), file));

    // The check value is right, but the master key is not the one that was stored.
    file[kDvtKeyRecord + 16] ^= 1;
    SealDvt(file);
    EXPECT_EQ(TryMount(WriteFile(path, file), HostWithPassword("right")), ERR_DVT_PASSWORD_ERROR);
}

TEST_F(DvtFile, TheWholeDiskIsOfferedWithTheClassOfItsBootSector)
{
    // The jump bytes and the name count together: MSWIN4.1 means FAT32 behind EB 58 90, but no
    // known class behind EB 3C 90.
    const std::map<std::string, uint32_t> classByBeginning{
        {"\xEB\x52\x90NTFS", kFsNtfs},      {"\xEB\x58\x90MSDOS5.0", kFsFat32},
        {"\xEB\x58\x90MSWIN4.1", kFsFat32}, {"\xEB\x3C\x90MSDOS5.0", kFsFat16},
        {"\xEB\x3C\x90MSWIN4.1", kFsOther}, {"", kFsOther}};
    for (const auto& [beginning, fsClass] : classByBeginning) {
        Bytes contents = ToBytes(beginning);
        contents.resize(kBlock);
        const auto host = MakeObject<MountHost>();
        ASSERT_EQ(TryMount(WriteFile(folder / "any name", BuildDvt({}, contents)), host), S_OK);
        EXPECT_THAT(host->offered, testing::ElementsAre(testing::FieldsAre(0, 0, fsClass, 0, kBlock)));
    }
}

TEST_F(DvtFile, AProtectedFileOpensReadOnly)
{
    WriteFile(path, BuildDvt({}, PatchyDisk(1)));
    const FileWatch watch([](const FileEvent& event) {
        return event.operation == FileOperation::OpenToWrite ? StatusOf(SystemError::AccessDenied) : S_OK;
    });
    EXPECT_TRUE(Open()->IsReadOnly());
    EXPECT_TRUE(SameBytes(ReadVolume(Open()), PatchyDisk(1)));
}

TEST_F(DvtFile, ReadersShareAFileAndAWriterHasItAlone)
{
    WriteFile(path, BuildDvt({}, PatchyDisk(1)));
    {
        const Disk reader = Mount<IDVModuleDiskImage>(path);
        // This host asks for writing, but the first reader holds the file, so the mount falls back
        // to reading instead of failing.
        const Disk second = Open();
        EXPECT_TRUE(second->IsReadOnly());
        EXPECT_TRUE(SameBytes(ReadVolume(second), PatchyDisk(1)));
        EXPECT_EQ(As<IDVTImage>(reader)->WriteDiskSectors(0, 1, Bytes(kSector).data()), E_FAIL);
    }
    const Disk writer = Open();
    EXPECT_FALSE(writer->IsReadOnly());
    EXPECT_EQ(TryMount(path), StatusOf(SystemError::SharingViolation));
}

TEST_F(DvtFile, IsKnownByItsNameOrItsMagicAndOthersAreNeverOpenedForWriting)
{
    const auto format = MakeObject<NDVT::COneFormat>();
    const auto isClaimed = [&](const Path& file, bool deep) {
        uint32_t caps = 0;
        return format->GetCaps(file.u16string().c_str(), deep, &caps) == S_OK && caps == kCapsMount;
    };
    // Without the deep look the name decides, even for a file that does not exist. With it the
    // four magic bytes decide, and three are not enough despite a fitting name.
    EXPECT_TRUE(isClaimed("missing.DVT", false));
    EXPECT_FALSE(isClaimed("missing.dvt.bak", false));
    EXPECT_TRUE(isClaimed(WriteFile(folder / "other name", "\x72\x03\x12\x05"), true));
    EXPECT_FALSE(isClaimed(WriteFile(path, "\x72\x03\x12"), true));

    // An attempt to open for writing would surface as kIoError in place of the expected status.
    const FileWatch watch([](const FileEvent& event) {
        return event.operation == FileOperation::OpenToWrite ? kIoError : S_OK;
    });
    ComPtr<IUnknown> out;
    for (const Path& other : {path, folder.Get(), Path()})
        EXPECT_EQ(format->OpenForMount(other.u16string().c_str(), out.Put(), WritingHost()->AsUnknown()),
                  ERR_NOT_THIS_FORMAT);
}

} // namespace
} // namespace NTest
