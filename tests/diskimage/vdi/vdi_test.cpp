/*
 * Checks how VDI images are opened, read and written, alone and as children over parents. Each
 * test starts with a dynamic image whose expected bytes are in disk; MakeChild turns that image
 * into a parent and points image at a new child. The tests patch the raw file, mount it, and
 * compare the result with disk or with what qemu reads. A volume mounted as a temporary lives
 * until the end of its statement.
 */
#include "../sample_disk.h"

using namespace NDVModule;

namespace NTest {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

constexpr uint64_t kBlockCount = 384;
constexpr uint64_t kAllocated = 388;
constexpr uint64_t kUuid = 392;
constexpr uint64_t kModificationUuid = 408;
constexpr uint64_t kParentUuid = 424;
constexpr uint64_t kMap = 512;
// In a child, a free entry lets the parent's data show through, while a zero entry hides it.
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kZero = 0xFFFFFFFE;

constexpr GUID kBaseUuid = MakeGuid("0123ABCD-00EF-4A0B-8C0D-0E0F10111213");
constexpr std::string_view kBaseName = "{0123abcd-00ef-4a0b-8c0d-0e0f10111213}.vdi";

struct Vdi : SampleDiskTest {
    Vdi() { Make(kDynamicVdi); }

    /// Puts a child on top of the image, which becomes the parent that it finds by name.
    void MakeChild()
    {
        parent = folder / kBaseName;
        fs::rename(image, parent);
        // The UUID has to be in place before the child is made, because a child refuses a parent
        // with another one. Afterwards image is the child, so a second call would rename it over
        // the parent.
        PatchFile(parent, kUuid, BytesOf(kBaseUuid));
        image = MakeVdiChild(parent, "child.vdi");
    }

    uint32_t Entry(uint64_t block) const { return FieldOf<Le32>(image, kMap + 4 * block); }

    Path parent;
};

TEST_F(Vdi, EveryRuleOfTheHeaderIsChecked)
{
    const auto invalid = ERR_VDI_HEADER_INVALID;
    // Each row is undone before the next. The map at 512 has 9 entries of 4 bytes and ends at 548,
    // so data at 516 would lie in it. The row "map outside" moves the data too, which keeps the
    // two in order and leaves only the size of the file to object to.
    ExpectStatuses(image, {{"version 2", 68, Le32(0x20000), ERR_VDI_NOT_SUPPORT},
                           {"version 0.1", 68, Le32(1), ERR_VDI_NOT_SUPPORT},
                           {"version 1.0 without a sector size", 68, Le32(0x10000), invalid},
                           {"version 1.1 without a sector size", 72, Le32(400), invalid},
                           {"type 0", 76, Le32(0), invalid},
                           {"type 5", 76, Le32(5), invalid},
                           {"known flag", 80, Le32(0x100), S_OK},
                           {"unknown flag", 80, Le32(1), invalid},
                           {"map in the header", 340, Le32(452), invalid},
                           {"data in the map", 344, Le32(516), invalid},
                           {"map outside", 340, std::array<Le32, 2>{GiB, 2 * GiB}, ERR_VDI_FILE_DAMAGED},
                           {"no disk", 368, Le64(0), invalid},
                           {"too few blocks", kBlockCount, Le32(8), invalid},
                           {"block size", 376, Le32(3 * MiB), invalid},
                           {"one extra byte", 380, Le32(1), invalid},
                           {"six extra bytes", 380, Le32(6), invalid},
                           {"too many allocated", kAllocated, Le32(10), invalid},
                           {"no UUID", kUuid, GUID{}, invalid},
                           {"no modification UUID", kModificationUuid, GUID{}, invalid},
                           {"own parent", kParentUuid, FieldOf<GUID>(image, kUuid), ERR_VDI_FILE_DAMAGED},
                           {"odd size", fs::file_size(image), uint8_t{0}, ERR_VDI_FILE_DAMAGED}});
}

TEST_F(Vdi, AChildIsWrittenOverItsParentsWhichNeverChange)
{
    MakeChild();
    WriteAtRandom(MountWritable(image), 1);
    const Tree parents = ReadTree(folder.Get());

    // The base is found beside the top image; the middle one has to be asked for.
    const TempFolder elsewhere;
    const Path top = MakeVdiChild(image, "top.vdi");
    fs::rename(image, elsewhere / "middle.vdi");
    EXPECT_EQ(TryMount(top), E_ABORT);
    const auto host = WritingHost();
    host->parents.assign(2, elsewhere / "middle.vdi");
    WriteAtRandom(Mount<IDVModuleDiskImage>(top, host), 2);
    EXPECT_THAT(host->writableNotices, ElementsAre(kWritableVdi));
    EXPECT_TRUE(HoldsTheDisk(Mount<IDVModuleDiskImage>(top, host)));

    EXPECT_TRUE(SameBytes(ReadFile(parent), parents.at(std::string(kBaseName))));
    EXPECT_TRUE(SameBytes(ReadFile(elsewhere / "middle.vdi"), parents.at("child.vdi")));
}

TEST_F(Vdi, AParentThatIsAnotherOrWasOpenedWritableIsRefused)
{
    MakeChild();
    ExpectStatuses(parent,
                   {{"another image", kUuid, Le32(1), ERR_VDI_FILE_NOT_MATCH},
                    {"a loop", kParentUuid, FieldOf<GUID>(image, kUuid), ERR_VDI_FILE_DAMAGED}},
                   image);

    Bytes expected = ReadFile(parent);
    // A writable mount renews the modification UUID even when nothing is written, and the child
    // still holds the old one.
    MountWritable(parent);
    EXPECT_EQ(TryMount(image), ERR_VDI_FILE_LOWER_FILE_CHANGED);
    const auto renewed = FieldOf<GUID>(parent, kModificationUuid);
    EXPECT_EQ(renewed.Data3 >> 12, 4);
    EXPECT_EQ(renewed.Data4[0] >> 6, 2);
    std::ranges::copy(BytesOf(renewed), &expected[kModificationUuid]);
    EXPECT_TRUE(SameBytes(ReadFile(parent), expected));
}

TEST_F(Vdi, NoBlockIsStoredForAWriteThatChangesNothingOrLeavesOnlyZeros)
{
    // This has to come before the child exists, since a writable mount of the parent would make
    // the child refuse it.
    Write(MountWritable(image), 2 * MiB + 512, RandomBytes(512));
    MakeChild();
    const Volume volume = MountWritable(image);
    Write(volume, kVolumeStart, Slice(disk, kVolumeStart, 200 * KiB));
    // That sector held the only data of block 2, so the block takes a zero entry; a free one would
    // bring the parent's bytes back.
    Write(volume, 2 * MiB + 512, Bytes(512));
    Write(volume, 5 * MiB, Bytes(MiB));
    Write(volume, 5 * MiB, Bytes(512));
    EXPECT_THAT((std::array{Entry(0), Entry(2), Entry(5)}), ElementsAre(kFree, kZero, kZero));
    EXPECT_EQ(fs::file_size(image), 1024);

    Write(volume, 5 * MiB + 512, RandomBytes(512));
    Write(volume, kVolumeStart, Bytes(512));
    // Slots go out in the order in which blocks are first stored, so block 5 takes slot 0 and
    // block 0 takes slot 1.
    EXPECT_THAT((std::array{Entry(5), Entry(0)}), ElementsAre(0, 1));
    EXPECT_EQ(FieldOf<Le32>(image, kAllocated), 2);
    EXPECT_TRUE(HoldsTheDisk(volume));
}

TEST_F(Vdi, AWrongCountOfAllocatedBlocksLosesNoDataAndNeverPassesTheBlockCount)
{
    const Bytes original = ReadFile(image);
    // The sixth block moved one slot up leaves a slot that no block holds.
    Bytes withHole = original;
    withHole.insert(withHole.begin() + 1024 + MiB, MiB, 0);
    PatchFile(WriteFile(folder / "hole", withHole), kMap + 5 * 4, BytesOf(Le32(2)));
    const Bytes holeBefore = ReadFile(folder / "hole");
    // A count of 0 points at slot 0, which block 0 holds; 9 is already the number of blocks, so
    // one more would pass it; with the hole, 2 points at the slot that block 5 now holds.
    for (const auto& [count, start] : {std::pair{0, original}, {9, original}, {2, holeBefore}}) {
        WriteFile(image, start);
        PatchFile(image, kAllocated, BytesOf(Le32(count)));
        disk = SampleDisk();
        for (uint64_t block = 1; block < 9; ++block)
            Write(MountWritable(image), block * MiB, RandomBytes(512, block));
        EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
        MustRun({"qemu-img", "check", image});
    }
}

TEST_F(Vdi, AWriterThatDiesAtAnyStepLeavesACountOfBlocksThatTheNextWriterMends)
{
    const Bytes original = ReadFile(image);
    HRESULT status = kIoError;
    for (int step = 0; status != S_OK; ++step) {
        SCOPED_TRACE(step);
        WriteFile(image, original);
        {
            Volume volume = MountWritable(image);
            // The volume is opened before the failures begin and closed while they last, so the
            // writer stops after that many changes and cannot tidy up. The loop ends at the first
            // step that lets the whole write through.
            const FileWatch dead(FailChangesAfter(step));
            // This bypasses the fixture's Write, because what a failed write leaves behind is not
            // known in advance; qemu's reading is the measure instead.
            status = WriteVolume(volume, 2 * MiB - kVolumeStart, RandomBytes(3 * MiB, step));
            ASSERT_THAT(status, testing::AnyOf(kIoError, S_OK));
            volume.Reset();
        }
        ASSERT_EQ(WriteVolume(MountWritable(image), 7 * MiB - kVolumeStart, RandomBytes(512)), S_OK);
        MustRun({"qemu-img", "check", image});
        ASSERT_TRUE(SameBytes(Slice(DiskAsQemuReadsIt(image, kDynamicVdi), kVolumeStart, SIZE_MAX),
                              ReadVolume(MountReadOnly(image))));
    }
}

TEST_F(Vdi, ExtraBytesStandInFrontOfEachBlock)
{
    const Bytes plain = ReadFile(image);
    Bytes spaced = Slice(plain, 0, 1024);
    for (const uint64_t slot : {0, 1}) {
        Append(spaced, Bytes(16, 0xEE));
        Append(spaced, Slice(plain, 1024 + slot * MiB, MiB));
    }
    spaced.resize(plain.size() + 512);
    PatchFile(WriteFile(image, spaced), 380, BytesOf(Le32(16)));

    Write(MountWritable(image), 3 * MiB, RandomBytes(512));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
    // Block 3 takes slot 2, so two blocks and three extras, its own included, stand in front of
    // its data: 1024 + 2 MiB + 48.
    EXPECT_TRUE(SameBytes(Slice(ReadFile(image), 1024 + 2 * MiB + 3 * 16, 512), RandomBytes(512)));
}

TEST_F(Vdi, AVersion0ChildWithItsOwnBlockSizeKeepsItsOwnLayout)
{
    MakeChild();
    const uint32_t blocks = 129;
    Bytes file(64);
    // Version 0 has no field for the size of the header, so type and flags stand at 72 and 76, 4
    // bytes earlier than in version 1.
    Append(file, std::array<Le32, 4>{0xBEDA107F, 2, 4, 0});
    file.resize(352);
    Append(file, Le64(disk.size()));
    Append(file, std::array<Le32, 3>{64 * KiB, blocks, 0});
    Append(file, RandomBytes(32));
    Append(file, kBaseUuid);
    Append(file, Bytes(blocks * 4, 0xFF));
    file.resize(1024);
    WriteFile(image, file);
    MountWritable(parent); // It records no modification UUID, so its parent may change.

    Write(MountWritable(image), 5 * MiB + 512, RandomBytes(512));
    EXPECT_EQ(FieldOf<Le32>(image, 368), 1);
    EXPECT_NE(FieldOf<GUID>(image, 388), RecordAt<GUID>(file, 388));
    // The map of 129 entries runs from 420 to 420 + 516 = 936, and the first block follows at
    // once, off any sector boundary. The sector written brings the rest of its 64 KiB along from
    // the parent.
    EXPECT_TRUE(
        SameBytes(Slice(ReadFile(image), 420 + blocks * 4, 64 * KiB), Slice(disk, 5 * MiB, 64 * KiB)));

    WriteAtRandom(MountWritable(image), 1);
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

} // namespace
} // namespace NTest
