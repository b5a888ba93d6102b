/*
 * Mounts VHD, VDI and VMDK images and compares what the volume gives with the expected disk and
 * with what QEMU reads from the same files. Most tests follow one path: an image is made from the
 * fixture's expected disk, mounted, read or written through the volume, closed, and compared
 * again. FileWatch sees the file operations on the way and can count them or make them fail, which
 * is how refused opens, writers that die midway and failing reads are played through. Other tests
 * damage a block table, change a recorded size or go to the limits of 32-bit sector numbers.
 */
#include "diskimage/vdi/vdi_image.h"
#include "diskimage/vhd/vhd_image.h"
#include "diskimage/vmdk/vmdk_image.h"
#include "platform/text.h"
#include "sample_disk.h"

#include <regex>
#include <thread>

using namespace NDVModule;

namespace NTest {
namespace {

struct EveryDiskKind : SampleDiskTest, testing::WithParamInterface<DiskKind> {};

INSTANTIATE_TEST_SUITE_P(, EveryDiskKind,
                         testing::Values(kFixedVhd, kDynamicVhd, kStaticVdi, kDynamicVdi, kSparseVmdk,
                                         kFlatVmdk, kSplitSparseVmdk, kSplitFlatVmdk),
                         ByName());

TEST_P(EveryDiskKind, AReadOnlyMountReadsWhatQemuWroteAndChangesNothing)
{
    Make(GetParam());
    const Tree before = ReadTree(folder.Get());
    {
        // The volume is closed before the trees are compared, so a change made while closing would
        // show as well.
        const Volume volume = MountReadOnly(image);
        EXPECT_TRUE(HoldsTheDisk(volume));
        EXPECT_EQ(WriteVolume(volume, 0, Bytes(512)), E_FAIL);
        // The first mount holds the files for reading, so a second cannot have them for writing.
        EXPECT_TRUE(MountWritable(image)->IsReadOnly());
    }
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
}

TEST_P(EveryDiskKind, FilesThatCannotBeWrittenAreMountedReadOnlyAndOtherFailuresEndTheOpen)
{
    Make(GetParam());
    const Tree before = ReadTree(folder.Get());
    using enum SystemError;
    // The first five mean that the file cannot be had for writing, and the mount falls back to
    // reading. IoDevice and DiskFull mean something else and must come out of the open unchanged.
    for (const SystemError error :
         {AccessDenied, SharingViolation, LockFailed, LockViolation, WriteProtect, IoDevice, DiskFull}) {
        SCOPED_TRACE(static_cast<int>(error));
        const FileWatch watch([&](const FileEvent& event) {
            return event.operation == FileOperation::OpenToWrite ? StatusOf(error) : S_OK;
        });
        ComPtr<IUnknown> mounted;
        const HRESULT status = TryMount(image, WritingHost(), &mounted);
        if (error == IoDevice || error == DiskFull) {
            EXPECT_EQ(status, StatusOf(error));
            continue;
        }
        ASSERT_EQ(status, S_OK);
        const Volume volume = As<IDVModuleDiskImage>(mounted);
        EXPECT_TRUE(volume->IsReadOnly());
        EXPECT_TRUE(HoldsTheDisk(volume));
        EXPECT_EQ(WriteVolume(volume, 0, Bytes(512)), E_FAIL);
    }
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
}

TEST_P(EveryDiskKind, WritesReadBackTheSameInQemu)
{
    Make(GetParam());
    // The second round works on an image that the first has already written to and closed.
    for (const uint64_t seed : {1, 2}) {
        const Volume volume = MountWritable(image);
        WriteAtRandom(volume, seed);
        EXPECT_TRUE(HoldsTheDisk(volume));
        // While a writer holds the files, a second mount cannot even read them, so this ends in an
        // error and not in a read-only mount.
        EXPECT_EQ(TryMount(image), StatusOf(SystemError::SharingViolation));
    }
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, GetParam()), disk));
    // The check command of qemu-img does not support vpc images.
    if (GetParam().qemuFormat != "vpc")
        MustRun({"qemu-img", "check", image});
}

TEST_P(EveryDiskKind, APartitionThatReachesPastTheDiskIsCutToIt)
{
    // The MBR now describes a disk of 1 GiB. This has to happen before Make, which puts the
    // contents of the expected disk into the image.
    std::ranges::copy(BootRecordFor(GiB), disk.begin());
    Make(GetParam());
    const auto host = WritingHost();
    const Volume volume = Mount<IDVModuleDiskImage>(image, host);
    const uint64_t end = disk.size() - kVolumeStart;
    ASSERT_EQ(host->offered.size(), 1U);
    EXPECT_EQ(host->offered[0].sizeBytes, end);
    uint64_t size = 0;
    Must(volume->GetSize(&size, sizeof size));
    EXPECT_EQ(size, end);

    const Tree before = ReadTree(folder.Get());
    Bytes buffer(1024);
    // The first range begins in the last sector and ends 512 bytes past it, the second begins at
    // the end, and the third is within the size the MBR claims but past the disk.
    for (const uint64_t offset : {end - 512, end, 512 * MiB}) {
        EXPECT_EQ(WriteVolume(volume, offset, RandomBytes(1024)), E_INVALIDARG);
        EXPECT_EQ(volume->ReadSectors(offset, 1024, buffer.data(), nullptr), E_INVALIDARG);
    }
    // Of the range that straddles the end, not even the half that lies on the disk may have been
    // written.
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
    // Write takes an offset on the disk, WriteVolume one in the volume, which starts at
    // kVolumeStart. This is the last sector of both.
    Write(volume, disk.size() - 512, RandomBytes(512));
    EXPECT_TRUE(HoldsTheDisk(volume));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, GetParam()), disk));
}

struct ShrunkDisk : SampleDiskTest {
    /// Gives the disk this many sectors where its image records its size.
    void SetSectors(uint64_t sectors)
    {
        if (image.extension() == ".vmdk") {
            // The image file of a flat VMDK is a text descriptor that gives the extent's length in
            // sectors. Only that number changes, the data file keeps its length.
            const Bytes bytes = ReadFile(image);
            const std::string text(bytes.begin(), bytes.end());
            WriteFile(image, std::regex_replace(text, std::regex(R"(RW \d+ FLAT)"),
                                                "RW " + std::to_string(sectors) + " FLAT"));
            return;
        }
        // A dynamic VHD has its footer at the end and a copy at the start, and both are kept the
        // same. The checksum covers the size, so it is computed after the size is set. A fixed VHD
        // has data at the start, so this must not be used on one.
        auto footer = FieldOf<NVHD::VhdFooter>(image, 0);
        footer.currentSize = sectors * 512;
        footer.checksum = NVHD::VhdFooterChecksum(footer);
        PatchFile(image, 0, BytesOf(footer));
        PatchFile(image, std::filesystem::file_size(image) - 512, BytesOf(footer));
    }
};

TEST_F(ShrunkDisk, APartitionIsOfferedOnlyAsFarAsTheDiskReachesOrNotAtAll)
{
    std::ranges::copy(BootRecordFor(GiB), disk.begin());
    for (const DiskKind& kind : {kFlatVmdk, kDynamicVhd}) {
        SCOPED_TRACE(kind.name);
        Make(kind);
        // One sector holds the MBR and nothing of the partition, so there is nothing to offer.
        SetSectors(1);
        EXPECT_EQ(TryMount(image), ERR_DISK_NO_VALID_PART);

        const uint64_t size = 4 * MiB;
        SetSectors(size / 512);
        const auto host = WritingHost();
        const Volume volume = Mount<IDVModuleDiskImage>(image, host);
        ASSERT_EQ(host->offered.size(), 1U);
        EXPECT_EQ(host->offered[0].sizeBytes, size - kVolumeStart);
        // Cuts the expected disk to the size the image now records, as both comparisons below go
        // by it.
        disk.resize(size);
        EXPECT_TRUE(HoldsTheDisk(volume));
        Bytes buffer(512);
        EXPECT_EQ(volume->ReadSectors(size - kVolumeStart, 512, buffer.data(), nullptr), E_INVALIDARG);
        EXPECT_EQ(WriteVolume(volume, size - kVolumeStart, buffer), E_INVALIDARG);
        EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kind), disk));
        // The next kind's image is made from the expected disk, which was cut above.
        disk = SampleDisk();
        std::ranges::copy(BootRecordFor(GiB), disk.begin());
    }
}

// Takes over the fixture but not the tests of EveryDiskKind, as GoogleTest ties a test to the
// fixture it was defined with.
struct SparseDiskKind : EveryDiskKind {
    /// Where the format has parents, the new blocks will hide data.
    ComPtr<MountHost> MakeWithParent()
    {
        Make(GetParam());
        const auto host = WritingHost();
        if (GetParam().qemuFormat == "vmdk")
            image = MakeVmdkSnapshot(image, "top.vmdk");
        if (GetParam().qemuFormat == "vdi") {
            // Comes before image is changed to name the child, or the child would be given as its
            // own parent. One host serves all mounts of a test, so the parent is in the list many
            // times.
            host->parents.assign(100, image);
            image = MakeVdiChild(image, "top.vdi");
        }
        return host;
    }
};

INSTANTIATE_TEST_SUITE_P(, SparseDiskKind, testing::Values(kDynamicVhd, kDynamicVdi, kSparseVmdk), ByName());

TEST_P(SparseDiskKind, AnAllocationThatFailsAtAnyStepHarmsNothingOutsideItsWrite)
{
    const auto host = MakeWithParent();
    const Bytes original = ReadFile(image);
    // The write covers 1024 bytes on either side of 6 MiB. That is a boundary for blocks of 2 MiB,
    // 1 MiB and 64 KiB alike, so the write touches two blocks in each format.
    const uint64_t offset = 6 * MiB - 1024;
    const Bytes data = RandomBytes(2048);

    // A writer that dies is closed while changes still fail, and the image is mounted anew. One
    // that goes on keeps its volume, with whatever state the failure left in memory.
    for (const bool dies : {true, false}) {
        HRESULT status = kIoError;
        // Each round lets one more change through, until the write gets all it needs and succeeds.
        // So the failure falls on each step of the allocation in turn.
        for (int step = 0; status != S_OK; ++step) {
            SCOPED_TRACE(testing::Message() << (dies ? "dies" : "goes on") << " at step " << step);
            // The round before has changed both the image and the expected disk, so both start
            // afresh.
            WriteFile(image, original);
            disk = SampleDisk();
            // The mount comes before the watch, so that only changes made by the write are
            // counted.
            Volume volume = Mount<IDVModuleDiskImage>(image, host);
            {
                const FileWatch watch(FailChangesAfter(step));
                status = WriteVolume(volume, offset - kVolumeStart, data);
                ASSERT_THAT(status, testing::AnyOf(kIoError, S_OK));
                if (dies)
                    volume.Reset();
            }
            if (dies)
                volume = Mount<IDVModuleDiskImage>(image, host);

            // Another block must not get the same space, nor find the failed write's bytes in it.
            Write(volume, 3 * MiB, RandomBytes(512, 2));
            // The failed write may have stored part of its data. Writing the same again settles
            // what its range holds, and the whole disk can then be compared.
            Write(volume, offset, data);
            volume.Reset();
            ASSERT_TRUE(HoldsTheDisk(Mount<IDVModuleDiskImage>(image, host)));
            // What one table says that another does not, a checker calls corrupt. (It opens no VDI child.)
            if (GetParam().qemuFormat == "vmdk") {
                MustRun({"qemu-img", "check", image});
                ASSERT_TRUE(SameBytes(DiskAsQemuReadsIt(image, GetParam()), disk));
            }
        }
    }
}

struct GrowingDiskKind : SampleDiskTest, testing::WithParamInterface<DiskKind> {};

INSTANTIATE_TEST_SUITE_P(, GrowingDiskKind, testing::Values(kDynamicVdi, kSparseVmdk, kSplitSparseVmdk),
                         ByName());

TEST_P(GrowingDiskKind, TheRoomThatWritersWhichDiedLeftIsUsedAndGivenBack)
{
    Make(GetParam());
    // Sums the whole folder, because a split image consists of several files.
    const auto filesSize = [&] {
        uint64_t size = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder.Get()))
            size += file.file_size();
        return size;
    };
    for (uint64_t round = 0; round < 10; ++round) {
        Volume volume = MountWritable(image);
        Write(volume, 512 * KiB * (round + 1), RandomBytes(512, round));
        // Dead, it gives back nothing.
        const FileWatch dead(FailChangesAfter(0));
        // The watch starts only after the write, so the block is stored, but whatever the close
        // tries to change is refused.
        volume.Reset();
    }
    // Each has grown the file ahead of its new block, by far more than a block.
    const uint64_t room = 32 * MiB;
    // If no mount used the room left by the one before, ten rounds could leave up to 320 MiB. The
    // bound allows for two such rooms.
    EXPECT_LT(filesSize(), disk.size() + 2 * room);
    // Opening the image for writing and closing it, without any write, must be enough to give the
    // room back.
    MountWritable(image).Reset();
    EXPECT_LT(filesSize(), disk.size());

    MustRun({"qemu-img", "check", image});
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, GetParam()), disk));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

/// Where an image keeps the entries of its blocks, and entries that name what no block may.
struct BlockTableOf {
    explicit BlockTableOf(const Path& image) : image(image)
    {
        // The first eight bytes tell the format. Entries of a VHD or VMDK are sector numbers and
        // can name any place in the file, even the table; entries of a VDI are numbers of slots.
        const std::string format(TextOf(Slice(ReadFile(image), 0, 8)));
        const uint64_t fileSectors = std::filesystem::file_size(image) / 512;
        if (format == "conectix") {
            // The dynamic header follows the footer's copy of 512 bytes and has the table's
            // offset, in bytes, at its byte 16.
            offset = FieldOf<Be64>(image, 512 + 16);
            bigEndian = true;
            blockSize = 2 * MiB;
            beyondTheFile = fileSectors + 4;
            onTheTable = offset / 512;
        } else if (format.starts_with("KDMV")) {
            offset = (FieldOf<Le64>(image, 56) + 1) * 512; // A small disk's directory has one sector.
            blockSize = 64 * KiB;
            beyondTheFile = 0xFFFFFFFF;
            onTheTable = offset / 512;
        } else {
            // A slot lies behind the map, but may lie beyond the file.
            offset = FieldOf<Le32>(image, 340);
            blockSize = MiB;
            // The field at 384 counts the disk's blocks, so this is the highest slot number below
            // that count. In a file that stores few blocks, the slot lies past the end.
            beyondTheFile = FieldOf<Le32>(image, 384) - 1;
        }
    }

    uint32_t Entry(uint64_t block) const
    {
        // Entries have 4 bytes and are taken as one run from the first table on: block 48 of a
        // VMDK lies 192 bytes into it.
        const uint64_t at = offset + 4 * block;
        return bigEndian ? uint32_t{FieldOf<Be32>(image, at)} : uint32_t{FieldOf<Le32>(image, at)};
    }

    void SetEntry(uint64_t block, uint32_t entry) const
    {
        const uint64_t at = offset + 4 * block;
        if (bigEndian)
            PatchFile(image, at, BytesOf(Be32(entry)));
        else
            PatchFile(image, at, BytesOf(Le32(entry)));
    }

    Path image;
    uint64_t offset = 0;
    bool bigEndian = false;
    uint64_t blockSize = 0;
    uint32_t beyondTheFile = 0;
    // Stays empty for a VDI, whose entries cannot name the table.
    std::optional<uint32_t> onTheTable;
};

/// What `qemu-img convert` reads of the volume, unless it refuses the image.
std::optional<Bytes> VolumeAsQemuReadsIt(const Path& image, const DiskKind& kind)
{
    const TempFolder scratch;
    if (RunProgram({"qemu-img", "convert", "-f", kind.qemuFormat, "-O", "raw", image, scratch / "raw"})
            .exitCode != 0)
        return std::nullopt;
    // Drops what lies before the volume, so that the result can be compared with ReadVolume.
    return Slice(ReadFile(scratch / "raw"), kVolumeStart, SIZE_MAX);
}

TEST_P(SparseDiskKind, AnEntryThatNamesWhatAnotherBlockOrTheFileUsesMakesTheImageReadOnly)
{
    Make(GetParam());
    const Bytes sound = ReadFile(image);
    const BlockTableOf table(image);
    // Block 0 holds the sample's data in every format; the block that is written holds none.
    const uint64_t block = 3 * MiB / table.blockSize;
    // The offset 3 MiB falls into block 1 of a VHD, block 3 of a VDI and block 48 of a VMDK. That
    // block's entry is made to name space that is in use or does not exist, so a write through it
    // would hit other data or the table itself.
    std::vector<std::pair<std::string, uint32_t>> damages{{"another block's", table.Entry(0)},
                                                          {"beyond the file", table.beyondTheFile}};
    if (table.onTheTable)
        damages.emplace_back("on the table", *table.onTheTable);

    for (const auto& [what, entry] : damages) {
        SCOPED_TRACE(what);
        WriteFile(image, sound);
        table.SetEntry(block, entry);
        const Tree before = ReadTree(folder.Get());
        // A VHD's block that lies past the end of its files is damaged, and is not read as zeros.
        const bool damaged = what == "beyond the file" && GetParam().extension == ".vhd";
        Bytes reading;
        // The image still mounts and only the read of this block fails, so there is no whole
        // reading to compare later.
        if (damaged) {
            Bytes sector(512);
            EXPECT_EQ(MountReadOnly(image)->ReadSectors(3 * MiB - kVolumeStart, 512, sector.data(), nullptr),
                      ERR_VHD_FILE_DAMAGED);
        } else {
            reading = ReadVolume(MountReadOnly(image));
        }
        // QEMU may refuse the damaged image. The result is then empty, and the last check of the
        // round expects the same refusal again.
        const auto qemuReading = VolumeAsQemuReadsIt(image, GetParam());
        if (qemuReading && !damaged) {
            EXPECT_TRUE(SameBytes(reading, *qemuReading));
        }
        {
            const Volume volume = MountWritable(image);
            EXPECT_TRUE(volume->IsReadOnly());
            EXPECT_EQ(WriteVolume(volume, 3 * MiB - kVolumeStart, RandomBytes(512)), E_FAIL);
            if (!damaged) {
                EXPECT_TRUE(SameBytes(ReadVolume(volume), reading));
            }
        }
        EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
        EXPECT_EQ(VolumeAsQemuReadsIt(image, GetParam()), qemuReading);
    }

    // The counterpart: with the sound table the same block can be written, so it was the entry
    // that made the image read-only.
    WriteFile(image, sound);
    const Volume volume = MountWritable(image);
    EXPECT_FALSE(volume->IsReadOnly());
    Write(volume, 3 * MiB, RandomBytes(512));
    EXPECT_TRUE(HoldsTheDisk(volume));
}

TEST_P(SparseDiskKind, TheLastBlockOfAPartitionFarIntoALargeDiskIsWritten)
{
    // For blocks of 2 MiB: it starts in the last entry of a table sector and touches 130 blocks.
    const uint64_t start = 256 * MiB - 512;
    // The partition ends at 512 MiB + 512, so its last sector is the first of block 256. A table
    // sector has 128 entries of 4 bytes, so the two writes change entry 127 in the first table
    // sector and entry 256 in the third.
    const uint64_t size = 256 * MiB + 1024;
    image = MakeDiskImage(folder.Get(), GetParam(), BootRecord({{0x0C, start / 512, size / 512}}), GiB);
    const Bytes data(512, 0x5A);
    for (const uint64_t offset : {uint64_t{0}, size - 512}) {
        // The volume lives only until the end of this statement, so the file is closed when QEMU
        // opens it.
        ASSERT_EQ(WriteVolume(MountWritable(image), offset, data), S_OK);
        MustRun({"qemu-io", "-r", "-c", "read -P 0x5A " + std::to_string(start + offset) + " 512", image});
    }
}

TEST(LargeDisk, TheLastSectorThat32BitsCanNumberIsUsable)
{
    const TempFolder folder;
    const uint64_t size = 2048 * GiB;
    // The disk has 2^32 sectors and the partition takes the last two, 0xFFFFFFFE and 0xFFFFFFFF.
    // Its start plus its count is 2^32, which does not fit in 32 bits, so a sum kept in 32 bits
    // would come out as 0.
    const Path image = MakeDiskImage(folder.Get(), kDynamicVdi, BootRecord({{0x07, 0xFFFFFFFE, 2}}), size);
    const Bytes data(1024, 0x5A);
    ASSERT_EQ(WriteVolume(MountWritable(image), 0, data), S_OK);
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(image)), data));
    MustRun({"qemu-io", "-r", "-c", "read -P 0x5A " + std::to_string(size - 1024) + " 1024", image});
}

TEST_P(SparseDiskKind, SeveralThreadsAllocateAtOnce)
{
    Make(GetParam());
    const Volume volume = MountWritable(image);
    {
        // The threads are joined when the vector goes, so the whole disk is compared only after
        // the last write.
        std::vector<std::jthread> threads;
        for (uint64_t number = 0; number < 4; ++number) {
            threads.emplace_back([&, number] {
                // At each step the four threads write neighbouring pieces of 1024 bytes, 4 KiB in
                // all, which fall into the same block in each format. The pieces never overlap,
                // and each has its own seed, so a mix-up would show.
                for (uint64_t offset = MiB + number * 1024; offset < 8 * MiB; offset += 512 * KiB) {
                    const Bytes data = RandomBytes(1024, offset);
                    Write(volume, offset, data);
                    EXPECT_TRUE(SameBytes(ReadVolume(volume, offset - kVolumeStart, 1024), data));
                }
            });
        }
    }
    EXPECT_TRUE(HoldsTheDisk(volume));
}

TEST_P(SparseDiskKind, AFillGrowsTheFileInStepsAndReadsNoCountBack)
{
    Make(GetParam());
    int sizeChanges = 0;
    int headerReads = 0;
    {
        const Volume volume = MountWritable(image);
        // Only counts and lets everything through. The watch is asked before the operation takes
        // place, so a write is measured against the size the file has until then.
        const FileWatch watch([&](const FileEvent& event) {
            // A write that lengthens the file costs the system as much as a change of its size.
            sizeChanges += event.operation == FileOperation::SetSize ||
                           (event.operation == FileOperation::Write &&
                            event.offset + event.size > std::filesystem::file_size(image));
            // Counts reads that begin in the first 512 bytes, where the header lies.
            headerReads += event.operation == FileOperation::Read && event.offset < 512;
            return S_OK;
        });
        for (uint64_t offset = kVolumeStart; offset < disk.size(); offset += MiB) {
            // The last piece is cut to the end of the disk.
            const Bytes random = RandomBytes(std::min<uint64_t>(MiB, disk.size() - offset), offset);
            const NPlatform::DirectBytes data(random.begin(), random.end());
            Write(volume, offset, data);
        }
    }
    // One step of growth, and the room that is left over given back at the close.
    EXPECT_LE(sizeChanges, 2);
    EXPECT_LE(headerReads, 1);
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
    const std::optional<Bytes> qemuReading = VolumeAsQemuReadsIt(image, GetParam());
    ASSERT_TRUE(qemuReading);
    EXPECT_TRUE(SameBytes(*qemuReading, ByteView(disk).subspan(kVolumeStart)));
}

TEST_P(SparseDiskKind, IsListedByItsExtensionAndOpenedByItsContentsEvenUnderABareName)
{
    uint32_t caps = 0;
    // Gives a name such as disk.VHD. The test makes no file of that name, so the answer rests on
    // the name, with its extension in capitals.
    const String name = u"disk" + NPlatform::ToUpper(NPlatform::FromUtf8(GetParam().extension));
    EXPECT_EQ(Factory()->GetCaps(name.c_str(), 0, &caps), S_OK);
    EXPECT_EQ(caps, kCapsMount);

    Make(GetParam());
    std::filesystem::rename(image, folder / "bare");
    const Path current = std::filesystem::current_path();
    std::filesystem::current_path(folder.Get());
    ComPtr<IUnknown> mounted;
    // A failed check here does not end the test, so the current directory is set back either way
    // before the folder goes.
    EXPECT_EQ(TryMount("bare", MakeObject<MountHost>(), &mounted), S_OK);
    std::filesystem::current_path(current);

    Bytes sector(512);
    // Read once the current directory is back, so the mounted disk must not depend on the bare
    // name any more. Sector 0 is the MBR, which lies outside the volume.
    ASSERT_EQ(As<IDVModulePartParserCallback>(mounted)->ReadDiskSectors(0, 1, sector.data()), S_OK);
    EXPECT_TRUE(SameBytes(sector, BootRecordFor(disk.size())));
}

TEST(LargeDisk, AnExtentOf2TiBOpensAndALargerDiskGivesItsFirstPartitionsOrNamesTheLimit)
{
    const TempFolder folder;
    const Path image =
        MakeDiskImage(folder.Get(), kFlatVmdk, BootRecord({{0x07, 0xFFFFFFFE, 2}}), 2048 * GiB);
    // The partition is the last two sectors of 2 TiB, and nothing was written there, so zeros are
    // expected.
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(image)), Bytes(1024)));

    // These disks are blank, yet the size is what gets reported, and not that a partition is
    // lacking.
    for (const std::string format : {"vmdk", "vdi"}) {
        const Path larger = folder / ("larger." + format);
        MustRun({"qemu-img", "create", "-q", "-f", format, larger, "3T"});
        EXPECT_EQ(TryMount(larger), ERR_DISK_TOO_LARGE) << format;
    }

    // Of a larger disk, the partitions that its MBR gives in the first 2 TiB are read, whatever the layout.
    const Path raw = folder / "raw";
    const Bytes data = RandomBytes(MiB);
    // Sector 2048 is at 1 MiB, so the record is padded to that length and the partition's data
    // follows. Beyond 2 MiB the file is only lengthened, which adds zeros up to 3 TiB.
    Bytes start = BootRecord({{0x07, 2048, 2048}});
    start.resize(MiB);
    Append(start, data);
    WriteFile(raw, start);
    std::filesystem::resize_file(raw, 3 * 1024 * GiB);
    for (const std::string subformat : {"monolithicSparse", "twoGbMaxExtentSparse"}) {
        // A folder for each layout keeps the files of the two images apart.
        const Path larger = folder / subformat / "larger.vmdk";
        std::filesystem::create_directory(larger.parent_path());
        MustRun(
            {"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=" + subformat, raw, larger});
        EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(larger)), data)) << subformat;
    }
}

TEST(DiskFormats, ADiskWithoutAMountablePartitionSaysWhatItHoldsInstead)
{
    const TempFolder folder;
    const Path raw = folder / "raw";
    // Each command starts from 40 MiB of zeros, so nothing of the disk before is left in the
    // result.
    const auto madeBy = [&](const Command& command, const std::string& input = "") {
        WriteFile(raw, Bytes());
        std::filesystem::resize_file(raw, 40 * MiB);
        MustRun(command, {.input = input});
        return ReadFile(raw);
    };
    const std::pair<Bytes, HRESULT> disks[] = {
        {madeBy({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", raw}, "label: gpt\n,,\n"),
         ERR_DISK_GPT_NOT_SUPPORT},
        {madeBy({"mkfs.fat", "-F", "32", raw}), ERR_DISK_NOT_PARTITIONED},
        {madeBy({"mkfs.fat", "-F", "16", raw}), ERR_DISK_NOT_PARTITIONED},
        {Bytes(40 * MiB), ERR_DISK_NO_VALID_PART},
    };
    for (const DiskKind& kind : {kFixedVhd, kDynamicVdi, kSparseVmdk}) {
        for (const auto& [contents, status] : disks)
            EXPECT_EQ(TryMount(MakeDiskImage(folder.Get(), kind, contents)), status) << kind.name;

        // A read that fails on the way is what the open reports, never that the disk holds no partition.
        const Path image = MakeDiskImage(folder.Get(), kind, Bytes(40 * MiB));
        HRESULT status = kIoError;
        // Each round lets one more read through and refuses all that follow. The loop ends with
        // the first round that needed no more reads than it was allowed, which must find the blank
        // disk without a partition.
        for (int allowed = 0; status != ERR_DISK_NO_VALID_PART; ++allowed) {
            SCOPED_TRACE(allowed);
            bool refused = false;
            {
                const FileWatch failing([&, left = allowed](const FileEvent& event) mutable {
                    if (event.operation != FileOperation::Read || left-- > 0)
                        return S_OK;
                    refused = true;
                    return kIoError;
                });
                status = TryMount(image);
            }
            if (refused) {
                EXPECT_NE(status, ERR_DISK_NO_VALID_PART) << kind.name;
                // Keeps the loop going whatever the refused open returned, so that later reads are
                // tried too.
                status = kIoError;
            }
            // Bounds the loop in case the expected status never comes.
            ASSERT_LT(allowed, 100) << kind.name;
        }
    }
}

TEST(DiskFormats, DeclineAFileWithoutOpeningItForWriting)
{
    const TempFolder folder;
    // Watches the whole test. The host used below would let an image be written, so it is the
    // format that must decide by reading alone.
    const FileWatch watch([](const FileEvent& event) {
        EXPECT_NE(event.operation, FileOperation::OpenToWrite);
        return S_OK;
    });
    const std::pair<const char*, ComPtr<IOneFormat>> formats[] = {
        {"a.vhd", MakeObject<NVHD::COneFormat>()},
        {"a.vdi", MakeObject<NVDI::COneFormat>()},
        {"a.vmdk", MakeObject<NVMDK::COneFormat>()}};
    for (const auto& [name, format] : formats) {
        // With 0 and 100 bytes the file is shorter than a sector; with 4096 it is long enough to
        // hold a header but has only random bytes.
        for (const size_t size : {0, 100, 4096}) {
            const String path = WriteFile(folder / name, RandomBytes(size)).u16string();
            ComPtr<IUnknown> mounted;
            EXPECT_EQ(format->OpenForMount(path.c_str(), mounted.Put(), WritingHost()->AsUnknown()),
                      ERR_NOT_THIS_FORMAT);
        }
    }
}

} // namespace
} // namespace NTest
