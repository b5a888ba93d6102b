/*
 * Tests mounting VMDK disk images, flat, sparse, split and in snapshot chains, by making them in a
 * temporary folder, damaging or rewriting them, and comparing statuses and bytes. The shared
 * member disk holds the bytes that the mounted image should show, so a test that changes the image
 * by other means must change disk too. Descriptor edits go through helpers that hide whether the
 * text is a file of its own or sits inside a sparse file. Contents are checked twice where
 * possible, through a fresh mount and through qemu's tools. Many mounts are temporaries, so they
 * close at the end of their statement, before the next line looks at the files.
 */
#include "../sample_disk.h"

#include <cstdlib>
#include <regex>

using namespace NDVModule;

namespace NTest {
namespace {

namespace fs = std::filesystem;

// Byte offsets of two fields in the sparse header. Each field holds a sector number, not a byte
// offset.
constexpr uint64_t kRedundantDirectory = 48;
constexpr uint64_t kDirectory = 56;
// The room for an embedded descriptor: 20 sectors, which follow the header's single sector.
constexpr uint64_t kDescriptorSize = 20 * 512;

struct Vmdk : SampleDiskTest {
    static bool IsEmbedded(const Path& path) { return TextOf(ReadFile(path)).starts_with("KDMV"); }

    static std::string Descriptor(const Path& path)
    {
        // An embedded descriptor is padded with NULs, so the text ends at the first one. A plain
        // descriptor without a NUL is kept whole, because find then returns npos.
        const std::string text(TextOf(Slice(ReadFile(path), IsEmbedded(path) ? 512 : 0, kDescriptorSize)));
        return text.substr(0, text.find('\0'));
    }

    static void SetDescriptor(const Path& path, std::string text)
    {
        if (!IsEmbedded(path)) {
            WriteFile(path, text);
            return;
        }
        // Padding with NULs to the full 10240 bytes wipes the tail of a longer old descriptor.
        // Text beyond that size would be cut off, so edits of sparse images must stay short.
        text.resize(kDescriptorSize);
        PatchFile(path, 512, BytesOf(text));
    }

    static std::string Replaced(const std::string& text, const std::string& pattern, const std::string& by)
    {
        // Replaces every match, not just the first. In the replacement only $ is special, so
        // backslashes in paths pass through as they are, and $1 must not be followed directly by
        // another digit.
        return std::regex_replace(text, std::regex(pattern), by);
    }

    static void Edit(const Path& path, const std::string& pattern, const std::string& by)
    {
        // A pattern that matches nothing leaves the descriptor as it was, without an error.
        SetDescriptor(path, Replaced(Descriptor(path), pattern, by));
    }

    /// Of a small disk, whose directory has one sector.
    uint64_t Table(uint64_t directoryField) const { return (FieldOf<Le64>(image, directoryField) + 1) * 512; }
};

TEST_F(Vmdk, EachLineOfTheDescriptorIsChecked)
{
    Make(kFlatVmdk);
    const TempFolder elsewhere;
    // A real copy of the extent outside the image's folder, so that the cases naming it fail
    // because of where it is and not because it is missing.
    fs::copy(folder / "disk-flat.vmdk", elsewhere / "private");
    const auto backslashed = [](const Path& path) { return Replaced(path, "/", "\\"); };
    const auto illegal = ERR_VMDK_DESCRIPTOR_ILLEGAL;
    // Each row gives a pattern, its replacement and the expected status. The numbers sit at
    // limits: 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, 281474976710657 is 2^48
    // + 1, and 18446744073709551616 is 2^64, which no longer fits in 64 bits. The file offset
    // 36028797018963968 is 2^55 sectors, or 2^64 bytes, so turning it into bytes overflows. A
    // comment line of 998 characters passes and one of 999 does not. Keywords may change case, but
    // the createType value may not.
    const std::tuple<std::string, std::string, HRESULT> edits[] = {
        {"\n", "\r\n \t", S_OK},
        {"RW (\\d+) FLAT", "rw\t$1\tflat", S_OK},
        {"#DDB", std::string(998, '#'), S_OK},
        {"#DDB", std::string(999, '#'), E_FAIL},
        {"#DDB", std::string(MiB, '\n'), E_FAIL},
        {"version=1", "version = 3", ERR_VMDK_NOT_SUPPORT_VER},
        {"version=1", "version", E_FAIL},
        {"\nCID=", "\nCID", illegal},
        {"parentCID=ffffffff", "PARENTCID= 12FFFFFFFF", S_OK},
        {"parentCID=ffffffff", "parentCID=1", illegal},
        {"monolithicFlat", "MonolithicFlat", illegal},
        {"monolithicFlat", "monolithicSparse", illegal},
        {"monolithicFlat", "VMFSthin", ERR_VMDK_NOT_SUPPORT_ESX},
        {"monolithicFlat", "fullDevice", ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK},
        {"monolithicFlat", "streamOptimized", ERR_VMDK_NOT_SUPPORT_OPTIMIZED},
        {"createType", "#", illegal},
        {"RW", "#", ERR_VMDK_FILE_NOT_FIND},
        {"RW", "NOACCESS", ERR_VMDK_EXTENT_NOACCESS},
        {"RW \\d+", "RW 0", illegal},
        {"RW \\d+", "RW 4294967297", S_OK},
        {"RW \\d+", "RW 281474976710657", ERR_DISK_TOO_LARGE},
        {"RW \\d+", "RW 18446744073709551616", illegal},
        {"FLAT", "VMFSRDM", ERR_VMDK_NOT_SUPPORT_PHYSICAL_DISK},
        {"FLAT", "ZERO", ERR_VMDK_NOT_SUPPORT_TYPE},
        {"\" 0", "\" 36028797018963968", illegal},
        {"\" 0", "", illegal},
        {"disk-flat.vmdk", "DISK-FLAT.VMDK", S_OK},
        {"disk-flat.vmdk", "missing", StatusOf(SystemError::FileNotFound)},
        {"disk-flat.vmdk", "", E_FAIL},
        {"disk-flat.vmdk", std::string(261, 'a'), illegal},
        {"disk-flat.vmdk", "./disk-flat.vmdk", S_OK},
        {"disk-flat.vmdk", "..", illegal},
        {"disk-flat.vmdk", backslashed(folder / "disk-flat.vmdk"), S_OK},
        {"disk-flat.vmdk", backslashed(elsewhere / "private"), ERR_VMDK_EXTENT_OUTSIDE_FOLDER},
        {"disk-flat.vmdk", backslashed(folder / fs::relative(elsewhere / "private", folder.Get())),
         ERR_VMDK_EXTENT_OUTSIDE_FOLDER},
        {"#DDB", "parentFileNameHint=\"" + backslashed(folder / "." / "DISK.vmdk") + "\"", illegal},
    };
    // Read once before the loop, so that each row edits the untouched text and no edit adds to
    // another.
    const std::string original = Descriptor(image);
    // Only the first 80 characters of the replacement are printed on failure, since one of them is
    // a MiB long.
    for (const auto& [pattern, by, status] : edits)
        EXPECT_EQ(TryMount(WriteFile(image, Replaced(original, pattern, by))), status) << by.substr(0, 80);

    // A read-only extent does not make a writable mount fail; the volume just reports itself as
    // read-only.
    EXPECT_TRUE(MountWritable(WriteFile(image, Replaced(original, "RW", "RDONLY")))->IsReadOnly());
}

TEST_F(Vmdk, EachFieldOfASparseHeaderIsChecked)
{
    // With grains of 64 KiB and 512 entries to a table, a table covers 32 MiB, so 100 MiB need
    // four tables. The "scattered tables" case needs at least three, as it changes the directory
    // entry at byte 8, the third.
    image = MakeDiskImage(folder.Get(), kSparseVmdk, BootRecordFor(100 * MiB), 100 * MiB);
    const uint64_t directory = FieldOf<Le64>(image, kDirectory) * 512;
    // Each row names a byte offset, the value put there and the expected status. A grain size of
    // 2^55 sectors is 2^64 bytes and overflows. A grain size of 1 is a valid number, but a table
    // then covers only 256 KiB and the disk would need 400 of them. The "odd size" row writes one
    // byte at the file's end, which leaves a length that is not a whole number of sectors.
    ExpectStatuses(image, {{"ESX", 0, ToBytes("COWD"), ERR_VMDK_NOT_SUPPORT_ESX},
                           {"capacity", 12, Le64(1), ERR_VMDK_FILE_NOT_MATCH},
                           {"no grain size", 20, Le64(0), ERR_VMDK_INVALID_HEADER},
                           {"huge grains", 20, Le64(uint64_t{1} << 55), ERR_VMDK_INVALID_HEADER},
                           {"tables outside", 20, Le64(1), ERR_VMDK_FILE_DAMAGED},
                           {"no descriptor", 28, Le64(0), ERR_VMDK_NEED_DESCRIPTOR},
                           {"huge descriptor", 36, Le64(-1), ERR_VMDK_INVALID_HEADER},
                           {"empty tables", 44, Le32(0), ERR_VMDK_INVALID_HEADER},
                           {"directory at the end", kDirectory, Le64(-1), ERR_VMDK_NOT_SUPPORT_TYPE},
                           {"directory outside", kDirectory, Le64(-2), ERR_VMDK_FILE_DAMAGED},
                           {"scattered tables", directory + 8, Le32(100), ERR_VMDK_NOT_SUPPORT_TYPE},
                           {"line ends", 75, uint8_t{'\n'}, ERR_VMDK_FILE_DAMAGED},
                           {"compressed", 77, Le16(1), ERR_VMDK_NOT_SUPPORT_OPTIMIZED},
                           {"odd size", fs::file_size(image), uint8_t{0}, ERR_VMDK_FILE_DAMAGED}});
}

TEST_F(Vmdk, SnapshotsAreWrittenOverTheirParentsWhichNeverChange)
{
    Make(kFlatVmdk);
    const Path middle = MakeVmdkSnapshot(image, "middle.vmdk", "subformat=twoGbMaxExtentSparse");
    WriteAtRandom(MountWritable(middle), 1);
    // Taken after the middle layer was written and closed, since that mount changes its files.
    // From here on only the top layer may change.
    const Tree parents = ReadTree(folder.Get());

    const TempFolder elsewhere;
    const Path top = elsewhere / "top.vmdk";
    MustRun({"qemu-img", "create", "-f", "vmdk", "-F", "vmdk", "-b", middle, top});
    const auto host = WritingHost();
    // The mount is a temporary, so it is closed before the notices and the files are checked.
    WriteAtRandom(Mount<IDVModuleDiskImage>(top, host), 2);
    // Exactly one notice is expected for the whole chain, not one for each layer.
    EXPECT_THAT(host->writableNotices, testing::ElementsAre(kWritableVmdk));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(top)));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(top, kSparseVmdk), disk));
    EXPECT_TRUE(SameTree(ReadTree(folder.Get()), parents));

    // Opening and closing the base for writing gives it a new CID, which the middle layer's
    // parentCID no longer matches. The top fails to mount although its direct parent is unchanged,
    // so the check must reach down the whole chain.
    MountWritable(image);
    EXPECT_EQ(TryMount(top), ERR_VMDK_LOWER_FILE_CHANGED);
}

TEST_F(Vmdk, ClosingAWritableMountChangesOnlyTheCidWhateverItsWidth)
{
    for (const DiskKind& kind : {kSparseVmdk, kFlatVmdk}) {
        Make(kind);
        // The value is shorter than eight digits, in upper case with spaces round the sign, or
        // empty. The new value always takes eight digits, so the text after it may have to move.
        for (const std::string line : {"CID=abc", "cid = 0000ABCD", "CID="}) {
            // The leading newline keeps the pattern from matching inside parentCID.
            Edit(image, "\n(CID|cid).*", "\n" + line);
            // Puts * in place of the value but keeps the key's own case and spacing, which closing
            // the mount must preserve.
            const std::string blanked = Replaced(Descriptor(image), "\n((CID|cid) ?= ?).*", "\n$1*");
            std::set<std::string> seen;
            for (int round = 0; round < 3; ++round) {
                MountWritable(image);
                // The insertion succeeds only for text not seen before, so each of the three
                // closings must produce a new CID.
                EXPECT_TRUE(seen.insert(Descriptor(image)).second);
                // Matches exactly eight lower-case digits. A ninth would stay behind the * and
                // make the texts differ, as would any other change to the descriptor.
                EXPECT_EQ(Replaced(Descriptor(image), "\n((CID|cid) ?= ?)[0-9a-f]{8}", "\n$1*"), blanked);
            }
        }
        EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
    }

    // The host's own generator goes on as if nothing had happened.
    std::srand(7);
    const int expected = std::rand();
    // Seeding again with 7 restarts the sequence, so the next number equals expected only if the
    // mount in between neither draws from the generator nor seeds it.
    std::srand(7);
    MountWritable(image);
    EXPECT_EQ(std::rand(), expected);
}

TEST_F(Vmdk, SnapshotsThatQemuWroteReadAsQemuReadsThem)
{
    Make(kFlatVmdk);
    const Path middle = MakeVmdkSnapshot(image, "middle.vmdk", "subformat=twoGbMaxExtentSparse");
    MustRun({"qemu-io", "-c", "write -P 0x5A 100k 7k", "-c", "write -P 0xA5 3M 1M", middle});
    const Path top = MakeVmdkSnapshot(middle, "top.vmdk");
    // The writes overlap the middle layer's on purpose: 100k to 103k must still read 0x5A and 103k
    // onwards 0x3C, while the zeros at 3M must hide the first 4k of the parent's 0xA5.
    MustRun(
        {"qemu-io", "-c", "write -P 0x3C 103k 70k", "-c", "write -z 3M 4k", "-c", "write -P 1 7M 1M", top});

    const Bytes expected = DiskAsQemuReadsIt(top, kSparseVmdk);
    // The volume starts kVolumeStart bytes into the disk, so that much is skipped in qemu's view
    // of the whole disk.
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(top)), ByteView(expected).subspan(kVolumeStart)));
}

TEST_F(Vmdk, ARelativeParentHintIsAPathFromTheSnapshotsFolder)
{
    Make(kFlatVmdk);
    fs::create_directory(folder / "below");
    const Path middle = folder / "below" / "middle.vmdk";
    // This hint is relative to "below", the next one to the folder above it. Resolving both from
    // the top's folder would look for the base in the wrong place.
    MustRun({"qemu-img", "create", "-f", "vmdk", "-F", "vmdk", "-b", "../disk.vmdk", middle});
    MustRun({"qemu-io", "-c", "write -P 0x5A 100k 7k", middle});
    const Path top = folder / "top.vmdk";
    MustRun({"qemu-img", "create", "-f", "vmdk", "-F", "vmdk", "-b", "below/middle.vmdk", top});
    MustRun({"qemu-io", "-c", "write -P 0x3C 103k 70k", top});

    // Worked out before the hints are given backslashes, so qemu only ever has to follow forward
    // slashes. The edits leave the data alone, and the same bytes are expected afterwards.
    const Bytes expected = DiskAsQemuReadsIt(top, kSparseVmdk);
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(top)), ByteView(expected).subspan(kVolumeStart)));
    Edit(top, "below/middle", "below\\middle");
    Edit(middle, "\\.\\./disk", "..\\disk");
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(top)), ByteView(expected).subspan(kVolumeStart)));
}

TEST_F(Vmdk, ARenamedSparseFileIsItsOwnAndOnlyExtent)
{
    Make(kSparseVmdk);
    const Bytes original = ReadFile(image);
    // The copy's descriptor still names the original file, which lies beside it. Following that
    // name would send the writes to the original.
    const Path copy = WriteFile(folder / "copy.vmdk", original);
    WriteAtRandom(MountWritable(copy), 1);
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(copy)));
    EXPECT_TRUE(SameBytes(ReadFile(image), original));

    // Doubles the extent line. A file with two extents can't stand for its only one, so the copy's
    // foreign name now counts as a mismatch, while the original, whose name is right, fails for
    // its descriptor.
    Edit(copy, "(RW.*\n)", "$1$1");
    EXPECT_EQ(TryMount(copy), ERR_VMDK_FILE_NOT_MATCH);
    Edit(image, "(RW.*\n)", "$1$1");
    EXPECT_EQ(TryMount(image), ERR_VMDK_DESCRIPTOR_ILLEGAL);
}

TEST_F(Vmdk, EveryLayerOfAChainIsTheFileOpenedWhateverItsDescriptorCallsIt)
{
    Make(kSparseVmdk);
    const Path base = folder / "base.vmdk";
    fs::copy(image, base);
    // Makes the base differ from the file that its copied descriptor names, so that reading the
    // wrong one shows up in the bytes. The write to the renamed layer below does the same for the
    // middle one.
    MustRun({"qemu-io", "-c", "write -P 0x77 1M 64k", base});
    const Path middle = MakeVmdkSnapshot(base, "middle.vmdk");
    MustRun({"qemu-io", "-c", "write -P 0x5A 100k 7k", middle});
    const Path renamed = folder / "renamed.vmdk";
    fs::copy(middle, renamed);
    MustRun({"qemu-io", "-c", "write -P 0x3C 2M 9k", renamed});
    const Path top = MakeVmdkSnapshot(renamed, "top.vmdk");
    MustRun({"qemu-io", "-c", "write -P 0xA5 3M 4k", top});

    // The files that the parents' descriptors name hold other bytes, and then none.
    const Bytes expected = DiskAsQemuReadsIt(top, kSparseVmdk);
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(top)), ByteView(expected).subspan(kVolumeStart)));
    fs::remove(image);
    // The renamed layer has the base as its parent, as its source had, so the chain does not need
    // this file.
    fs::remove(middle);
    EXPECT_TRUE(SameBytes(ReadVolume(MountReadOnly(top)), ByteView(expected).subspan(kVolumeStart)));

    Edit(renamed, "(RW.*\n)", "$1$1");
    EXPECT_EQ(TryMount(top), ERR_VMDK_FILE_NOT_MATCH);
}

TEST_F(Vmdk, AnExtentIsWhereItsLinksLeadAndNeverOutsideItsDescriptorsFolder)
{
    Make(kFlatVmdk);
    const Path split = folder / "split";
    fs::create_directory(split);
    const Path splitImage = MakeDiskImage(split, kSplitSparseVmdk, disk);
    const TempFolder elsewhere;
    fs::rename(folder / "disk-flat.vmdk", elsewhere / "flat");
    fs::rename(split / "disk-s001.vmdk", elsewhere / "sparse");
    fs::create_directory(folder / "inner");
    fs::copy(elsewhere / "flat", folder / "inner" / "flat");
    // Taken before any mount. Whatever the mounts below return, nothing in this folder may change.
    const Tree outside = ReadTree(elsewhere.Get());

    const std::string descriptor = Descriptor(image);
    const Path upward = fs::relative(elsewhere.Get(), folder.Get());
    const std::tuple<std::string_view, Path, Path, std::string> cases[] = {
        {"a link to a file outside", folder / "disk-flat.vmdk", elsewhere / "flat", "disk-flat.vmdk"},
        {"a relative link", folder / "disk-flat.vmdk", upward / "flat", "disk-flat.vmdk"},
        {"through a linked folder", folder / "linked", elsewhere.Get(), "linked/flat"},
        {"a sparse extent", split / "disk-s001.vmdk", elsewhere / "sparse", ""},
    };
    for (const auto& [what, link, target, name] : cases) {
        SCOPED_TRACE(what);
        fs::create_symlink(target, link);
        // An empty name means that the link takes the place of the split image's own extent, so
        // its descriptor stays as it is. The other cases rewrite the flat image's descriptor.
        const Path opened =
            name.empty() ? splitImage : WriteFile(image, Replaced(descriptor, "disk-flat.vmdk", name));
        EXPECT_EQ(TryMount(opened), ERR_VMDK_EXTENT_OUTSIDE_FOLDER);
        EXPECT_EQ(TryMount(opened, WritingHost()), ERR_VMDK_EXTENT_OUTSIDE_FOLDER);
        // The first two cases put their link at the same path, and creating the second would fail
        // if the first were still there.
        fs::remove(link);
    }
    EXPECT_TRUE(SameTree(ReadTree(elsewhere.Get()), outside));

    // A link that stays inside is followed.
    fs::create_symlink("inner/flat", folder / "disk-flat.vmdk");
    // Writes the first descriptor back, since the linked folder's case left another name in it.
    Write(MountWritable(WriteFile(image, descriptor)), kVolumeStart, RandomBytes(512));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kFlatVmdk), disk));

    // A link put in the extent's place once it has been checked, before it is last opened to be read, or once
    // it has been read, before it is opened to be written.
    fs::remove(folder / "disk-flat.vmdk");
    for (const FileOperation swapBefore : {FileOperation::OpenToRead, FileOperation::OpenToWrite}) {
        // Puts the real file back under the extent's name. The swap below moves it to "inner"
        // again, which is where the second round expects to find it.
        fs::rename(folder / "inner" / "flat", folder / "disk-flat.vmdk");
        const auto opens = [&](const std::function<void()>& atEach) {
            // atEach is copied because the function object passed in is a temporary that is gone
            // once the watch has been made.
            return FileWatch([&, atEach](const FileEvent& event) {
                if (event.operation == swapBefore && event.path.ends_with(u"disk-flat.vmdk"))
                    atEach();
                return S_OK;
            });
        };
        int count = 0;
        {
            // A first mount counts the opens of the wanted kind. The block ends this watch before
            // the next one begins, or both would change count.
            const FileWatch counting = opens([&] { ++count; });
            std::ignore = TryMount(image, WritingHost());
        }
        const FileWatch swap = opens([&] {
            // Counts down to the last open: if the first mount made three, count goes 2, 1, 0 and
            // the swap happens at the third. Later opens make it negative, so the swap happens
            // once.
            if (--count == 0) {
                fs::rename(folder / "disk-flat.vmdk", folder / "inner" / "flat");
                fs::create_symlink(elsewhere / "flat", folder / "disk-flat.vmdk");
            }
        });
        ComPtr<IUnknown> mounted;
        // The mount may fail or succeed, and so may the write; only the folder outside is judged.
        if (Succeeded(TryMount(image, WritingHost(), &mounted)))
            std::ignore = WriteVolume(As<IDVModuleDiskImage>(mounted), 0, RandomBytes(512));
        // Closes the mount before the link is removed, so that anything written on closing still
        // meets the link.
        mounted.Reset();
        // Guards against a test that passes for nothing: if no open of that kind had been counted,
        // the swap would never have run.
        EXPECT_TRUE(fs::is_symlink(folder / "disk-flat.vmdk")) << "the link was put in place";
        fs::remove(folder / "disk-flat.vmdk");
    }
    EXPECT_TRUE(SameTree(ReadTree(elsewhere.Get()), outside));
}

TEST_F(Vmdk, FlatExtentsBeginAtTheirFileOffsets)
{
    Make(kFlatVmdk);
    const size_t border = MiB / 2;
    // The file holds two sectors of noise, then the disk from border on, then its first half MiB.
    // An offset that is ignored or taken from the wrong line therefore yields wrong bytes.
    Bytes file = RandomBytes(1024);
    Append(file, Slice(disk, border, disk.size()));
    Append(file, Slice(disk, 0, border));
    WriteFile(folder / "disk-flat.vmdk", file);
    const std::string rest = std::to_string((disk.size() - border) / 512);
    // The first 1024 sectors of the disk lie last in the file. For a disk of 8 MiB, rest is 16384
    // - 1024 = 15360, so the first extent starts at file sector 15362 and the second at 2.
    Edit(image, "RW \\d+ (.*) 0",
         "RW 1024 $1 " + std::to_string(std::stoi(rest) + 2) + "\nRW " + rest + " $1 2");

    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
    // Puts 512 bytes at the end of the first extent and 512 at the start of the second, which lie
    // at opposite ends of the file.
    Write(MountWritable(image), border - 512, RandomBytes(1024));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kFlatVmdk), disk));
}

TEST_F(Vmdk, FlatExtentsThatShareBytesOrTakeADescriptorAreReadButNotWritten)
{
    Make(kFlatVmdk);
    const std::string sound = Descriptor(image);
    const uint64_t sectors = disk.size() / 512;
    // $2 is the extent's type and file name, taken from the original line.
    const auto line = [](uint64_t count, uint64_t fileSector) {
        return "RW " + std::to_string(count) + " $2 " + std::to_string(fileSector) + "\n";
    };
    // In the second case the short extent covers file sectors 20 to 29, inside 0 to 39, while the
    // third starts at 40. The counts still add up: 40 + 10 + sectors - 50 = sectors.
    const std::pair<std::string, std::string> cases[] = {
        {"overlapping", line(sectors / 2, 0) + line(sectors / 2, 8)},
        {"inside a longer one", line(40, 0) + line(10, 20) + line(sectors - 50, 40)},
        {"on the descriptor", line(sectors, 0) + "RW 16 FLAT \"disk.vmdk\" 0\n"},
    };
    for (const auto& [what, extents] : cases) {
        SCOPED_TRACE(what);
        SetDescriptor(image, sound);
        // In whole sectors, as a flat extent's file must be.
        std::string text = Replaced(sound, "RW (\\d+) (.*) 0\n", extents);
        // A text of 500 bytes gets 12 newlines. The outer remainder keeps one that already fills
        // its sectors from getting another 512.
        SetDescriptor(image, text.append((512 - text.size() % 512) % 512, '\n'));
        const Tree before = ReadTree(folder.Get());
        const Bytes reading = ReadVolume(MountReadOnly(image));
        const Volume volume = MountWritable(image);
        EXPECT_TRUE(volume->IsReadOnly());
        EXPECT_EQ(WriteVolume(volume, 0, RandomBytes(512)), E_FAIL);
        EXPECT_TRUE(SameBytes(ReadVolume(volume), reading));
        // Compared while the volume is still open: neither the mount nor the refused write may
        // have touched a file.
        EXPECT_TRUE(SameTree(ReadTree(folder.Get()), before));
    }
}

TEST_F(Vmdk, AWriteMayCrossFromOneSparseExtentIntoTheNext)
{
    image = MakeDiskImage(folder.Get(), kSplitSparseVmdk, BootRecordFor(3 * GiB), 3 * GiB);
    const Path top = MakeVmdkSnapshot(image, "top.vmdk", kSplitSparseVmdk.qemuOptions);
    // The first extent ends at 2 GiB of the disk, so 512 bytes go to each side. WriteVolume counts
    // from the volume's start, hence the subtraction; qemu-io below counts from the disk's.
    ASSERT_EQ(WriteVolume(MountWritable(top), 2 * GiB - kVolumeStart - 512, Bytes(1024, 0x5A)), S_OK);
    EXPECT_TRUE(
        SameBytes(ReadVolume(MountReadOnly(top), 2 * GiB - kVolumeStart - 512, 1024), Bytes(1024, 0x5A)));
    MustRun({"qemu-io", "-r", "-c", "read -P 0x5A " + std::to_string(2 * GiB - 512) + " 1024", top});
}

TEST_F(Vmdk, TheRedundantTablesFollowTheOthersIfThereAreAny)
{
    Make(kSparseVmdk);
    WriteAtRandom(MountWritable(image), 1);
    const Bytes file = ReadFile(image);
    // Compares one whole table, 512 entries of 4 bytes. The directories themselves can't be
    // compared, as each points to its own tables.
    EXPECT_TRUE(
        SameBytes(Slice(file, Table(kRedundantDirectory), 2048), Slice(file, Table(kDirectory), 2048)));

    // Starts from fresh contents, since the writes above changed disk.
    disk = SampleDisk();
    Make(kSparseVmdk);
    // Sector 0 stands for no redundant directory, so the writes must manage with one set of
    // tables.
    PatchFile(image, kRedundantDirectory, BytesOf(Le64(0)));
    WriteAtRandom(MountWritable(image), 1);
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
}

TEST_F(Vmdk, AZeroedGrainHidesTheParentAndIsAllocatedByAWrite)
{
    Make(kSparseVmdk);
    image = MakeVmdkSnapshot(image, "top.vmdk", "zeroed_grain=on");
    MustRun({"qemu-io", "-c", "write -z 64k 128k", image});
    // Entry 1 covers 64k to 128k, and the value 1 marks a zeroed grain. This makes sure that qemu
    // wrote the marker and did not allocate the grain.
    ASSERT_EQ(FieldOf<Le32>(image, Table(kDirectory) + 4), 1);
    std::fill_n(&disk[64 * KiB], 128 * KiB, 0);

    // Lies 1 KiB into the first zeroed grain. The rest of that grain must become zeros and not the
    // parent's bytes. The second zeroed grain keeps its marker, which the last check needs.
    Write(MountWritable(image), 65 * KiB, RandomBytes(512));
    EXPECT_TRUE(HoldsTheDisk(MountReadOnly(image)));
    EXPECT_TRUE(SameBytes(DiskAsQemuReadsIt(image, kSparseVmdk), disk));

    // Without the flag, that entry points at the descriptor.
    PatchFile(image, 8, BytesOf(Le32(3)));
    EXPECT_TRUE(MountWritable(image)->IsReadOnly());
}

TEST_F(Vmdk, GrainsLostFromAShortenedFileReadAsZerosAndAreNotWritten)
{
    Make(kSparseVmdk);
    // With grains of 64 KiB this loses the last one and 36 KiB of the one before, so a grain that
    // is only partly there is covered too.
    fs::resize_file(image, fs::file_size(image) - 100 * KiB);
    std::fill_n(&disk[6 * MiB - 100 * KiB], 100 * KiB, 0);
    const Volume volume = MountWritable(image);
    EXPECT_TRUE(volume->IsReadOnly());
    EXPECT_TRUE(HoldsTheDisk(volume));
}

TEST_F(Vmdk, ALargeDiskReadsOnlyTheGrainTablesThatItsRequestsNeed)
{
    // Its tables take 128 MiB.
    image = folder / "large.vmdk";
    // One GiB less than 2 TiB, so that the partition's sector count still fits the boot record's
    // 32 bits. Its 64 KiB grains need 4 bytes each, which gives the 128 MiB.
    const uint64_t size = 2047 * GiB;
    MustRun({"qemu-img", "create", "-q", "-f", "vmdk", image, std::to_string(size)});
    const Path mbr = WriteFile(folder / "mbr", BootRecord({{0x07, 2048, size / 512 - 2048}}));
    MustRun({"qemu-io", "-c", "write -s " + mbr.string() + " 0 512", image});

    // Far apart, near both ends, and across a page of the tables and the end of a grain.
    const uint64_t offsets[] = {0, 1000 * GiB + 64 * MiB - 2048, size - 2 * MiB - 4096};
    // Reading comes first, while the disk still holds zeros at these offsets; the writable round
    // then fills them.
    for (const bool writable : {false, true}) {
        uint64_t read = 0;
        const FileWatch watch([&](const FileEvent& event) {
            read += event.operation == FileOperation::Read && event.path.ends_with(u".vmdk") ? event.size : 0;
            return S_OK;
        });
        const Volume volume = writable ? MountWritable(image) : MountReadOnly(image);
        for (const uint64_t offset : offsets) {
            if (writable) {
                ASSERT_EQ(WriteVolume(volume, offset, Bytes(4096, 0x5A)), S_OK);
            }
            EXPECT_TRUE(SameBytes(ReadVolume(volume, offset, 4096), Bytes(4096, writable ? 0x5A : 0)));
        }
        // A mount for writing reads every table once, before the first write.
        EXPECT_LT(read, (writable ? 132 : 2) * MiB);
    }
    // The partition starts at sector 2048, so 1 MiB turns an offset in the volume into one on the
    // disk.
    for (const uint64_t offset : offsets)
        MustRun({"qemu-io", "-r", "-c", "read -P 0x5A " + std::to_string(MiB + offset) + " 4096", image});
}

} // namespace
} // namespace NTest
