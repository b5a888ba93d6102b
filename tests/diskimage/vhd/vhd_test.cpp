#include "../sample_disk.h"
#include "diskimage/vhd/vhd_format.h"
#include "frame/blocks.h"
#include "support/file_size_limit.h"

#include <fstream>
#include <set>

namespace NTest {
namespace {

namespace fs = std::filesystem;
using NVHD::VhdFooter;

constexpr uint64_t kBat = 1536;
constexpr uint64_t kCut = 128 * MiB - 512;

struct Vhd : SampleDiskTest {
    Path Part(size_t number) const
    {
        return number == 0 ? image : folder / ((number < 10 ? "disk.v0" : "disk.v") + std::to_string(number));
    }

    /// The last part takes the rest.
    void Split(const std::vector<size_t>& sizes)
    {
        const Bytes whole = ReadFile(image);
        size_t offset = 0;
        for (size_t number = 0; number <= sizes.size(); ++number) {
            const size_t size = number < sizes.size() ? sizes[number] : whole.size() - offset;
            WriteFile(Part(number), Slice(whole, offset, size));
            offset += size;
        }
    }

    /// Other programs know nothing of parts.
    Path Joined() const
    {
        const Path joined = folder / "joined.vhd";
        fs::remove(joined);
        MustRun({"cp", image, joined});
        for (size_t number = 1; fs::exists(Part(number)); ++number)
            PatchFile(joined, fs::file_size(joined), ReadFile(Part(number)));
        return joined;
    }

    Bytes Footer(const std::function<void(VhdFooter&)>& change) const
    {
        auto footer = FieldOf<VhdFooter>(image, 0);
        change(footer);
        footer.checksum = NVHD::VhdFooterChecksum(footer);
        return Slice(BytesOf(footer), 0, sizeof footer);
    }
};

TEST_F(Vhd, ImpossibleOrUnknownHeadersAreRefused)
{
    Make(kDynamicVhd);
    const uint64_t end = fs::file_size(image) - 512;
    ExpectStatuses(image, {{"version", end, Footer([](auto& footer) { footer.version = 0x20000; }),
                            ERR_VHD_VER_NOT_SUPPORT},
                           {"differencing", end, Footer([](auto& footer) { footer.diskType = 4; }),
                            ERR_VHD_DIFFERENCING_NOT_SUPPORT},
                           {"header outside", end, Footer([](auto& footer) { footer.dataOffset = -1; }),
                            ERR_VHD_INVALID_HEADER},
                           {"odd size", end + 512, uint8_t{0}, ERR_VHD_FILE_DAMAGED},
                           {"table outside", 512 + 16, Be64(-4), ERR_VHD_FILE_DAMAGED},
                           {"no block size", 512 + 32, Be32(0), ERR_VHD_INVALID_HEADER},
                           {"tiny block size", 512 + 32, Be32(256), ERR_VHD_INVALID_HEADER},
                           {"only the copy damaged", 100, uint8_t{1}, S_OK}});

    PatchFile(image, end + 100, ToBytes("x"));
    ExpectStatuses(image, {{"both footers damaged", 100, uint8_t{1}, ERR_VHD_FILE_DAMAGED}});
}

TEST_F(Vhd, AFooterIsRepairedOnlyByAWritableMountAndNeverOverData)
{
    disk[6 * MiB - 1] = 1;
    Make(kDynamicVhd);
    const Bytes sound = ReadFile(image);
    Bytes damaged = sound;
    damaged[damaged.size() - 100] = 1;

    for (const Bytes& broken : {damaged, Slice(sound, 0, sound.size() - 512)}) {
        WriteFile(image, broken);
        EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
        const auto refusing = WritingHost();
        refusing->partition = 9;
        EXPECT_EQ(TryMount(image, refusing), E_FAIL);
        EXPECT_TRUE(SameBytes(ReadFile(image), broken));

        MountWritable(image);
        EXPECT_TRUE(SameBytes(ReadFile(image), sound));
    }
}

TEST_F(Vhd, WithAPartMissingNothingIsWrittenInItsPlace)
{
    Make(kDynamicVhd);
    Split({3 * MiB});
    fs::rename(Part(1), Part(2));
    const Tree before = ReadTree(folder.Get());

    const Volume volume = MountWritable(image);
    EXPECT_TRUE(volume->IsReadOnly());
    // The block that the table places in the missing part is damaged, and never read as zeros.
    Bytes sector(512);
    EXPECT_EQ(volume->ReadSectors(5 * MiB - kVolumeStart, 512, sector.data(), nullptr), ERR_VHD_FILE_DAMAGED);
    EXPECT_TRUE(SameBytes(ReadVolume(volume, 0, 512), Slice(disk, kVolumeStart, 512)));
    EXPECT_EQ(WriteVolume(volume, 3 * MiB, RandomBytes(512)), E_FAIL);
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
}

TEST_F(Vhd, AWholeImageTakesNoFileBesideItAsItsPart)
{
    for (const DiskKind& kind : {kDynamicVhd, kFixedVhd}) {
        SCOPED_TRACE(kind.name);
        disk = SampleDisk(64 * MiB);
        Make(kind);
        const TempFolder other;
        const Bytes otherImage = ReadFile(MakeDiskImage(other.Get(), kind, disk));
        const Bytes stray = Slice(otherImage, MiB, otherImage.size() - MiB);
        WriteFile(Part(1), stray);
        Write(MountWritable(image), 40 * MiB, RandomBytes(4096));
        EXPECT_TRUE(SameBytes(ReadFile(Part(1)), stray));
        EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kind), disk));
        EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
        if (kind.name == kDynamicVhd.name) {
            // With its footer damaged, the copy at its start tells that the stray's footer is another's.
            const uint64_t end = fs::file_size(image) - 512;
            const Bytes footer = Slice(ReadFile(image), end, 512);
            PatchFile(image, end + 100, ToBytes("x"));
            EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
            Write(MountWritable(image), 50 * MiB, RandomBytes(4096));
            EXPECT_TRUE(SameBytes(Slice(ReadFile(image), fs::file_size(image) - 512, 512), footer));
            EXPECT_TRUE(SameBytes(ReadFile(Part(1)), stray));
            EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kind), disk));
        }
        fs::remove(Part(1));

        // Beside a split image, the file after the part that ends in its footer is not one of its parts.
        Split({3 * MiB});
        const TempFolder smaller;
        const Bytes smallerImage = ReadFile(MakeDiskImage(smaller.Get(), kind, SampleDisk(32 * MiB)));
        const Bytes beyond = Slice(smallerImage, MiB, smallerImage.size() - MiB);
        WriteFile(Part(2), beyond);
        Write(MountWritable(image), 60 * MiB, RandomBytes(4096));
        EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
        EXPECT_TRUE(SameBytes(ReadFile(Part(2)), beyond));
        fs::remove(Part(2));
        EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(Joined(), kind), disk));
        fs::remove(Part(1));
    }
}

TEST_F(Vhd, ATableThatOverlapsTheHeaderIsReadButNotWritten)
{
    Make(kDynamicVhd);
    // The same entries, but they begin in the second half of the header.
    PatchFile(image, kBat - 512, Slice(ReadFile(image), kBat, 512));
    PatchFile(image, 512 + 16, BytesOf(Be64(kBat - 512)));
    const Tree before = ReadTree(folder.Get());

    const Volume volume = MountWritable(image);
    EXPECT_TRUE(volume->IsReadOnly());
    EXPECT_TRUE(HoldsTheDisk(volume));
    EXPECT_EQ(WriteVolume(volume, 3 * MiB, RandomBytes(512)), E_FAIL);
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
}

TEST_F(Vhd, ANewBlockTakesTheFootersPlaceWithItsDataOnAFileSystemBlockAndMarksAllItsSectors)
{
    Make(kDynamicVhd);
    const Bytes before = ReadFile(image);
    const uint64_t footer = before.size() - 512;
    const uint64_t fileSystemBlock = std::stoull(MustRun({"stat", "-c", "%o", image}));
    Write(MountWritable(image), 2 * MiB + 3 * 512, RandomBytes(10 * 512));
    Write(MountWritable(image), 4 * MiB - 512, RandomBytes(512));
    Write(MountWritable(image), 6 * MiB + 512, RandomBytes(512));

    // The bitmap sits just before the data, with zeros in front of it where the footer was. It marks the
    // whole block, whose sectors not written are new space and read as zeros.
    const uint64_t first = RoundUp(footer + 512, fileSystemBlock);
    const uint64_t second = RoundUp(first + 2 * MiB + 512, fileSystemBlock);
    const Bytes bitmap(512, 0xFF);
    const Bytes after = ReadFile(image);
    EXPECT_EQ(FieldOf<Be32>(image, kBat + 4), first / 512 - 1);
    EXPECT_EQ(FieldOf<Be32>(image, kBat + 12), second / 512 - 1);
    EXPECT_TRUE(SameBytes(Slice(after, footer, first - 512 - footer), Bytes(first - 512 - footer)));
    EXPECT_TRUE(SameBytes(Slice(after, first - 512, 512), bitmap));
    EXPECT_TRUE(SameBytes(Slice(after, first + 2 * MiB, second - 512 - first - 2 * MiB),
                          Bytes(second - 512 - first - 2 * MiB)));
    // The footer ends a block of the file system, so that the bitmap of the next new block takes its place.
    EXPECT_EQ(after.size(), RoundUp(second + 2 * MiB + 512, fileSystemBlock));
    EXPECT_TRUE(SameBytes(Slice(after, second + 2 * MiB, after.size() - 512 - second - 2 * MiB),
                          Bytes(after.size() - 512 - second - 2 * MiB)));
    EXPECT_TRUE(SameBytes(Slice(after, after.size() - 512, 512), Slice(before, footer, 512)));

    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kDynamicVhd), disk));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

TEST_F(Vhd, APartIsWhereItsLinksLeadAndNeverOutsideTheImagesFolder)
{
    Make(kFixedVhd);
    Split({3 * MiB});
    const TempFolder elsewhere;
    fs::rename(Part(1), elsewhere / "part");
    const Tree outside = ReadTree(elsewhere.Get());
    for (const Path& target : {elsewhere / "part", fs::relative(elsewhere / "part", folder.Get())}) {
        fs::create_symlink(target, Part(1));
        EXPECT_EQ(TryMount(image), ERR_VHD_PART_OUTSIDE_FOLDER);
        EXPECT_EQ(TryMount(image, WritingHost()), ERR_VHD_PART_OUTSIDE_FOLDER);
        fs::remove(Part(1));
    }
    EXPECT_TRUE(SameTree(ReadTree(elsewhere.Get()), outside));

    fs::create_directory(folder / "inner");
    fs::rename(elsewhere / "part", folder / "inner" / "part");
    fs::create_symlink("inner/part", Part(1));
    Write(MountWritable(image), 3 * MiB, RandomBytes(MiB));
    fs::remove(Part(1));
    fs::rename(folder / "inner" / "part", Part(1));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(Joined(), kFixedVhd), disk));
}

TEST_F(Vhd, ANewBlockThatItsDataBeginsCostsOneRequestWithItsHeadAndOneForItsEntry)
{
    Make(kDynamicVhd);
    Volume volume = MountWritable(image);
    int writes = 0;
    const FileWatch watch([&](const FileEvent& event) {
        writes += event.operation == FileOperation::Write;
        return S_OK;
    });
    // Blocks 1 and 3 are new; the sample holds data in the others.
    for (const uint64_t offset : {2 * MiB, 3 * MiB, 6 * MiB, 7 * MiB}) {
        const Bytes random = RandomBytes(MiB, offset);
        Write(volume, offset, NPlatform::DirectBytes(random.begin(), random.end()));
    }
    volume.Reset();
    // The footer moves on once, ahead of both blocks; each block then takes its head with its first MiB, its
    // entry, and its second MiB. The close moves the footer back behind them.
    EXPECT_EQ(writes, 1 + 2 * 3 + 1);
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kDynamicVhd), disk));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

TEST_F(Vhd, AFillThatDiesWithItsFooterMovedAheadLeavesRoomThatTheNextWritableMountGivesBack)
{
    Make(kDynamicVhd);
    const uint64_t before = fs::file_size(image);
    {
        Volume volume = MountWritable(image);
        Write(volume, 2 * MiB, RandomBytes(MiB, 1));
        // The close cannot give the room back, as if the process had died.
        const FileWatch dead(FailChangesAfter(0));
        volume.Reset();
    }
    EXPECT_GT(fs::file_size(image), before + 8 * MiB) << "the footer had moved on ahead";
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kDynamicVhd), disk));
    // What the dying process was writing into a block whose entry it never stored.
    PatchFile(image, fs::file_size(image) - 2 * MiB, RandomBytes(MiB, 3));

    // The next writable mount gives the room back, wherever it stops, and opens even where it cannot.
    const Path left = folder / "left";
    MustRun({"cp", image, left});
    uint64_t given = 0;
    for (const HRESULT failure : {kDiskFull, kIoError}) {
        given = 0;
        for (int step = 0; given == 0 && step < 10; ++step) {
            SCOPED_TRACE(step);
            MustRun({"cp", left, image});
            {
                const FileWatch dies(FailChangesAfter(step, failure));
                ComPtr<IUnknown> mounted;
                EXPECT_EQ(TryMount(image, WritingHost(), &mounted), S_OK);
                if (fs::file_size(image) < fs::file_size(left))
                    given = fs::file_size(image);
            }
            EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kDynamicVhd), disk));
        }
    }
    EXPECT_GT(given, before);
    EXPECT_LT(given, before + 3 * MiB);

    Write(MountWritable(image), 6 * MiB, RandomBytes(MiB, 2));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kDynamicVhd), disk));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

TEST_F(Vhd, ATransferMaySpanAnyNumberOfParts)
{
    for (const DiskKind& kind : {kDynamicVhd, kFixedVhd}) {
        Make(kind);
        Split({1024, 100 * KiB, 512, 0, 1024, 2 * MiB});
        fs::rename(Part(2), folder / "DISK.V02");
        {
            const Volume volume = MountWritable(image);
            EXPECT_TRUE(HoldsTheDisk(volume));
            Write(volume, kVolumeStart, RandomBytes(3 * MiB, kind.name.size()));
        }
        fs::rename(folder / "DISK.V02", Part(2));
        EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(Joined(), kind), disk)) << kind.name;
    }
}

/// A large disk whose blocks get one sector each, so that its files are mostly holes.
struct VhdGrowth : Vhd {
    static constexpr uint64_t kBlockSize = 2 * MiB;

    VhdGrowth() { image = MakeDiskImage(folder.Get(), kDynamicVhd, BootRecordFor(GiB), GiB); }

    static uint64_t MarkOffset(uint64_t block) { return (block + 1) * kBlockSize - 512 - kVolumeStart; }
    static Bytes Mark(uint64_t block) { return Bytes(512, static_cast<uint8_t>(block)); }

    /// Until a write fails, or all blocks below `end` are marked.
    HRESULT MarkBlocks(const Volume& volume, uint64_t end)
    {
        for (; marked < end; ++marked)
            RETURN_IF_FAILED(WriteVolume(volume, MarkOffset(marked), Mark(marked)));
        return S_OK;
    }

    void ExpectMarks(const Path& path) const
    {
        const Volume volume = MountReadOnly(path);
        for (uint64_t block = 1; block < marked; ++block)
            ASSERT_TRUE(SameBytes(ReadVolume(volume, MarkOffset(block), 512), Mark(block))) << block;
    }

    /// Every byte of the disk as qemu reads the parts joined, or `path`: the boot record, the marks, and
    /// zeros. Where `blocks` is given, of only as many blocks at the start of the disk.
    void ExpectQemuReadsOnlyTheMarks(const Path& path = {}, uint64_t diskSize = GiB, uint64_t blocks = 0)
    {
        const TempFolder scratch;
        MustRun({"qemu-img", "convert", "-f", "vpc", "-O", "raw", path.empty() ? Joined() : path,
                 scratch / "raw"});
        ASSERT_EQ(fs::file_size(scratch / "raw"), diskSize);
        const uint64_t checked = blocks == 0 ? diskSize / kBlockSize : blocks;
        std::ifstream raw(scratch / "raw", std::ios::binary);
        Bytes block(kBlockSize);
        for (uint64_t number = 0; number < checked; ++number) {
            ASSERT_TRUE(raw.read(reinterpret_cast<char*>(block.data()), kBlockSize));
            Bytes expected(kBlockSize);
            if (number == 0)
                std::ranges::copy(BootRecordFor(diskSize), expected.begin());
            else if (number < marked)
                std::ranges::copy(Mark(number), expected.end() - 512);
            ASSERT_TRUE(SameBytes(block, expected)) << "block " << number;
        }
    }

    uint64_t marked = 1;
};

TEST_F(VhdGrowth, ALimitOnTheSizeOfFilesStartsNewParts)
{
    // The first cut lies beyond the end of the file; the second moves blocks.
    for (const auto& [limit, blocks] : {std::pair{128 * MiB - 1, 70}, {135 * MiB, 140}}) {
        const FileSizeLimit fileSizeLimit(limit);
        ASSERT_EQ(MarkBlocks(MountWritable(image), blocks), S_OK);
    }
    EXPECT_EQ(fs::file_size(Part(0)), kCut);
    EXPECT_EQ(fs::file_size(Part(1)), kCut);
    ExpectMarks(image);

    Command check{"qemu-io", "-r", Joined()};
    for (uint64_t block = 1; block < marked; ++block) {
        const std::string offset = std::to_string(kVolumeStart + MarkOffset(block));
        check.insert(check.end(), {"-c", "read -P " + std::to_string(block) + " " + offset + " 512"});
    }
    MustRun(check);
}

TEST_F(VhdGrowth, NoSectorOfANewBlockReadsAsAFooterWhereverTheImageIsCut)
{
    // The room that the footer moves on ahead reaches past the limit, or ends just below it.
    for (const uint64_t limit : {150 * MiB, 129 * MiB, 160 * MiB - 512}) {
        SCOPED_TRACE(limit);
        for (size_t number = 0; fs::exists(Part(number)); ++number)
            fs::remove(Part(number));
        image = MakeDiskImage(folder.Get(), kDynamicVhd, BootRecordFor(GiB), GiB);
        marked = 1;
        {
            const FileSizeLimit fileSizeLimit(limit);
            Volume volume = MountWritable(image);
            ASSERT_EQ(MarkBlocks(volume, 130), S_OK);
            {
                // The room ahead of the footer stays, as if the process had died; the next open gives it
                // back.
                const FileWatch dead(FailChangesAfter(0));
                volume.Reset();
            }
            ASSERT_EQ(MarkBlocks(MountWritable(image), 200), S_OK);
        }
        EXPECT_TRUE(fs::exists(Part(2)));
        ExpectQemuReadsOnlyTheMarks();
    }
}

TEST_F(VhdGrowth, AFillThatDiesAtAnyStepOfACutInsideTheRoomAheadLeavesNoFooterInABlock)
{
    const Path original = folder / "original";
    MustRun({"cp", image, original});
    const uint64_t limit = 150 * MiB;
    std::set<std::pair<uint64_t, uint64_t>> begunBesideWhole;
    // A process that dies, and a disk that fills up.
    for (const HRESULT failure : {kIoError, kDiskFull})
        for (int step = 0, finished = false; !finished; ++step) {
            SCOPED_TRACE(step);
            SCOPED_TRACE(failure);
            MustRun({"cp", "--sparse=always", original, image});
            fs::remove(Part(1));
            marked = 1;
            {
                const Path begun = folder / "begun";
                const FileSizeLimit fileSizeLimit(limit);
                const Volume volume = MountWritable(image);
                // The footer has moved on ahead of the new blocks, into the room that the limit ends.
                ASSERT_EQ(MarkBlocks(volume, 70), S_OK);
                const FileWatch watch([&, fail = FailChangesAfter(step, failure)](const FileEvent& event) {
                    if (fs::exists(Part(1)) && !fs::exists(begun))
                        fs::create_hard_link(Part(1), begun);
                    return fail(event);
                });
                const HRESULT status = MarkBlocks(volume, 80);
                // A full disk where the last part is too short to be cut fails the write.
                ASSERT_THAT(status, testing::AnyOf(failure, E_FAIL, S_OK));
                finished = status == S_OK;
                if (fs::exists(begun)) {
                    fs::remove(Part(1));
                    fs::rename(begun, Part(1));
                }
            }
            if (finished) {
                EXPECT_EQ(fs::file_size(Part(0)), kCut);
            }
            ExpectMarks(image);
            {
                const Volume volume = MountReadOnly(image);
                for (uint64_t block = 1; block < marked + 1; ++block)
                    ASSERT_TRUE(IsAllZeros(ReadVolume(volume, block * kBlockSize - kVolumeStart, 512)))
                        << block;
            }
            // The fill goes on where it stopped, over the part that the cut had begun. The decision at the
            // open rests on the sizes of the files and on what ends them, which many steps share.
            if (fs::exists(Part(1)) && fs::file_size(Part(0)) != kCut &&
                begunBesideWhole.emplace(fs::file_size(Part(0)), fs::file_size(Part(1))).second) {
                {
                    const FileSizeLimit fileSizeLimit(limit);
                    ASSERT_EQ(MarkBlocks(MountWritable(image), 80), S_OK);
                }
                ExpectQemuReadsOnlyTheMarks({}, GiB, 100);
            }
        }
}

TEST_F(VhdGrowth, AnImageJoinedAgainTakesNoPartThatWasLeftBesideIt)
{
    struct Case {
        std::string_view name;
        const DiskKind& kind;
        uint64_t limit;
        uint64_t blocks; ///< Marked while files may not grow past the limit.
        size_t into;     ///< The part that the later ones were joined into, by cat.
    };
    for (const Case& test : {Case{"dynamic, two parts", kDynamicVhd, 135 * MiB, 70, 0},
                             Case{"dynamic, three parts", kDynamicVhd, 135 * MiB, 140, 0},
                             Case{"dynamic, the last two of three", kDynamicVhd, 135 * MiB, 140, 1},
                             Case{"fixed, two parts", kFixedVhd, 130 * MiB, 68, 0}}) {
        SCOPED_TRACE(test.name);
        for (size_t number = 0; fs::exists(Part(number)); ++number)
            fs::remove(Part(number));
        const bool fixed = &test.kind == &kFixedVhd;
        const uint64_t diskSize = fixed ? 140 * MiB : GiB;
        image = MakeDiskImage(folder.Get(), test.kind, BootRecordFor(diskSize), diskSize);
        marked = 1;
        {
            const FileSizeLimit limit(test.limit);
            ASSERT_EQ(MarkBlocks(MountWritable(image), test.blocks), S_OK);
        }
        ASSERT_TRUE(fs::exists(Part(test.blocks > 100 ? 2 : 1)));
        std::vector<Bytes> stale;
        for (size_t number = test.into + 1; fs::exists(Part(number)); ++number) {
            stale.push_back(ReadFile(Part(number)));
            PatchFile(Part(test.into), fs::file_size(Part(test.into)), stale.back());
        }

        // New blocks go into the files that other programs read, and the parts left are not changed.
        {
            const Volume volume = MountWritable(image);
            // The disk ends where the image's own footer begins.
            const auto wholeDisk = TryQuery<NDVModule::IDVModulePartParserCallback>(volume.Get());
            ASSERT_TRUE(wholeDisk);
            Bytes beyond(1024, 1);
            Must(wholeDisk->ReadDiskSectors(diskSize / 512 - 1, 2, beyond.data()));
            EXPECT_TRUE(IsAllZeros(Slice(beyond, 0, 1024)));
            ASSERT_EQ(MarkBlocks(volume, fixed ? 70 : test.blocks + 20), S_OK);
        }
        ExpectMarks(image);
        for (size_t number = 0; number < stale.size(); ++number)
            EXPECT_TRUE(SameBytes(ReadFile(Part(test.into + 1 + number)), stale[number]));
        // qemu is given the image file, or the parts up to the one that the rest were joined into.
        const TempFolder given;
        MustRun({"cp", image, given / "disk.vhd"});
        for (size_t number = 1; number <= test.into; ++number)
            PatchFile(given / "disk.vhd", fs::file_size(given / "disk.vhd"), ReadFile(Part(number)));
        ExpectQemuReadsOnlyTheMarks(given / "disk.vhd", diskSize);

        // Where the file beyond the image ends in its footer, a later cut takes its place; a file that ends
        // in data may be anything, and is kept.
        const bool replaced = test.into + 1 + stale.size() == test.into + 2;
        {
            const FileSizeLimit limit(test.limit);
            const Volume volume = MountWritable(image);
            const uint64_t last = marked - 1;
            ASSERT_EQ(fixed ? WriteVolume(volume, MarkOffset(last), Mark(last))
                            : MarkBlocks(volume, marked + 10),
                      replaced ? S_OK : StatusOf(SystemError::FileExists));
        }
        ExpectMarks(image);
        if (replaced)
            ExpectQemuReadsOnlyTheMarks({}, diskSize);
        for (size_t number = 0; number < stale.size() && !replaced; ++number)
            EXPECT_TRUE(SameBytes(ReadFile(Part(test.into + 1 + number)), stale[number]));
    }
}

TEST_F(VhdGrowth, AFixedDiskIsCutWithoutLosingItsTail)
{
    image = MakeDiskImage(folder.Get(), kFixedVhd, BootRecordFor(140 * MiB), 140 * MiB);
    const uint64_t last = 140 * MiB - 512 - kVolumeStart;
    Must(WriteVolume(MountWritable(image), last, Mark(1)));
    {
        const FileSizeLimit limit(130 * MiB);
        ASSERT_EQ(MarkBlocks(MountWritable(image), 68), S_OK);
    }
    EXPECT_EQ(fs::file_size(Part(0)), kCut);
    ExpectMarks(image);
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(image), last, 512), Mark(1)));
}

TEST_F(VhdGrowth, ACutThatStopsAtAnyStepLosesNothing)
{
    Must(MarkBlocks(MountWritable(image), 66));
    const Path original = folder / "original";
    MustRun({"cp", image, original});
    const uint64_t limit = fs::file_size(image);

    for (int step = 0; marked == 66; ++step) {
        SCOPED_TRACE(step);
        MustRun({"cp", original, image});
        fs::remove(Part(1));
        {
            // A process that dies cannot remove the part that it has begun.
            const Path begun = folder / "begun";
            const FileSizeLimit fileSizeLimit(limit);
            const Volume volume = MountWritable(image);
            const FileWatch watch([&, fail = FailChangesAfter(step)](const FileEvent& event) {
                if (fs::exists(Part(1)) && !fs::exists(begun))
                    fs::create_hard_link(Part(1), begun);
                return fail(event);
            });
            ASSERT_THAT(MarkBlocks(volume, 67), testing::AnyOf(kIoError, S_OK));
            if (fs::exists(begun))
                fs::rename(begun, Part(1));
            fs::remove(begun);
        }
        ExpectMarks(image);
        // The fill goes on where it stopped, over any part that the cut had begun.
        const uint64_t stopped = marked;
        {
            const FileSizeLimit fileSizeLimit(limit);
            ASSERT_EQ(MarkBlocks(MountWritable(image), 68), S_OK);
        }
        ExpectQemuReadsOnlyTheMarks({}, GiB, 100);
        marked = stopped;
    }
}

TEST_F(VhdGrowth, IsRefusedWhereANewPartCouldNotBeUsed)
{
    {
        const FileSizeLimit tooSmallToCut(10 * MiB);
        EXPECT_EQ(MarkBlocks(MountWritable(image), 10), kDiskFull);
    }
    Split(std::vector<size_t>(64, 512));
    const FileSizeLimit limit(130 * MiB);
    EXPECT_EQ(MarkBlocks(MountWritable(image), 70), kDiskFull);
    EXPECT_FALSE(fs::exists(Part(65)));
    ExpectMarks(image);
}

} // namespace
} // namespace NTest
