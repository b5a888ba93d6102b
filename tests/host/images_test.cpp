/*
 * Runs the command-line host as a user would, on disk images, optical discs and audio files, and
 * checks its output, its exit status and the files it leaves. A test typically makes an image in
 * the fixture's own folder, with a helper or another program such as qemu-img, runs the host
 * there, and compares the result with bytes known beforehand or with what another program reads
 * from the same image. File names are mostly relative, because the programs start in that folder.
 * Refusals go through `Complaint`, which also demands a single line of error and no data; a run
 * that succeeds with a warning goes through `RunProgram`.
 */
#include "frame/endian.h"
#include "host.h"
#include "support/audio.h"
#include "support/disk_images.h"
#include "support/servers.h"
#include "tarvolo/records.h"

#include <csignal>
#include <deque>

using testing::HasSubstr;

namespace NTest {
namespace {

namespace fs = std::filesystem;

// The same edit is made twice, by the host in an image and by a plain copy in `expected`, and
// qemu-img turns the image back into raw bytes to compare the two. Thus an error that the host
// made alike in reading and writing would still show.
TEST_F(Host, WritesAndReadsAnyRangeOfAPartitionAsQemuSeesIt)
{
    // Must agree with the sfdisk script below, which gives start and length in sectors of 512
    // bytes: partition 1 covers 2048 sectors from sector 2048, so 1 MiB to 2 MiB, and partition 2
    // starts at sector 4096, which is 2 MiB, and runs to the end of the 5 MiB disk.
    constexpr size_t kSecondPartition = 2 * MiB;
    WriteFile(folder / "raw", RandomBytes(5 * MiB));
    MustRun({"sfdisk", "--wipe=never", folder / "raw"}, {.input = "2048,2048,c\n4096,6144,7\n"});
    // Chosen to be awkward: 1,049,576 bytes from offset 777 end at 1,050,353 in the partition, so
    // neither end falls on a sector boundary and the range crosses a 1 MiB line.
    const Bytes data = RandomBytes(MiB + 1000, 2);
    Bytes expected = ReadFile(folder / "raw");
    std::ranges::copy(data, &expected[kSecondPartition + 777]);

    for (const auto& [image, format] : {std::pair{"d.vhd", "vpc"}, {"d.vdi", "vdi"}, {"d.vmdk", "vmdk"}}) {
        SCOPED_TRACE(image);
        Other({"qemu-img", "convert", "-f", "raw", "-O", format, "raw", image});
        // Taken before the reads and the refused options, none of which may change a byte of the
        // image file. A partition number that could exist but does not ends with status 1, while
        // 0, which can never be one, is a usage error with status 2.
        const Bytes before = ReadFile(folder / image);
        EXPECT_THAT(Output({"info", image}),
                    HasSubstr("partition 1: FAT32, 1048576 bytes (1.0 MiB)\npartition 2: NTFS"));
        // Without --partition the host takes the first one, hence the slice of 1 MiB at 1 MiB.
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", image})), Slice(expected, MiB, MiB)));
        EXPECT_THAT(Complaint({"read", image, "--partition", "3"}), HasSubstr("no such partition"));
        EXPECT_THAT(Complaint({"read", image, "--partition", "0"}, 2), HasSubstr("a number from 1"));
        EXPECT_TRUE(SameBytes(ReadFile(folder / image), before));

        Output({"write", image, "--partition", "2", "--offset", "777"}, std::string(TextOf(data)));
        // Partition 1 has 1,048,576 bytes, so the first "x" would still fit at its last byte and
        // the second would not. The comparison below shows that neither was written, nor ran over
        // into partition 2.
        EXPECT_THAT(Complaint({"write", image, "--offset", "1048575"}, 1, "xx"), HasSubstr("beyond the end"));
        Other({"qemu-img", "convert", "-f", format, image, "back"});
        // Cut to the size of the raw disk, as an image format may round a disk's size up and the
        // converted file may then be longer.
        EXPECT_TRUE(SameBytes(Slice(ReadFile(folder / "back"), 0, expected.size()), expected));
        // Offset 778 is one byte after the start of the written data, so the result begins with
        // its second byte.
        EXPECT_EQ(Output({"read", image, "--partition", "2", "--offset", "778", "--length", "600"}),
                  TextOf(data).substr(1, 600));
    }
}

// A VDI child has to be given its parent with --parent, while a VMDK snapshot carries the parent's
// name itself. The cases go through a parent not given, a wrong one, the right one, one too many,
// and a VMDK chain with pieces taken away.
TEST_F(Host, IsToldWhereAParentImageLies)
{
    const Path base = MakeDiskImage(folder.Get(), kDynamicVdi);
    MakeVdiChild(base, "child.vdi");
    const Bytes parent = ReadFile(base);
    EXPECT_THAT(Complaint({"info", "child.vdi"}), HasSubstr("name it with --parent"));
    // A parent named that is missing or is no VDI is blamed, not the child, and the child is no archive.
    WriteFile(folder / "raw", Bytes(MiB));
    for (const auto& [named, text] : {std::pair{"gone.vdi", "gone.vdi: The file was not found"},
                                      {"raw", "raw: The selected VDI primary image is not matching"}})
        EXPECT_THAT(Complaint({"info", "child.vdi", "--parent", named}), HasSubstr(text));

    // The write goes to the child, though reading it back mixes both files: the seven bytes at
    // 1000 come from the child and the rest of the 4096 shows the parent's data. The parent's file
    // must stay as it was, since other children may depend on it.
    Output({"write", "child.vdi", "--parent", "disk.vdi", "--offset", "1000"}, "changed");
    Bytes expected = Slice(SampleDisk(), kVolumeStart, 4096);
    std::ranges::copy(ToBytes("changed"), &expected[1000]);
    EXPECT_EQ(Output({"read", "child.vdi", "--parent", "disk.vdi", "--length", "4096"}), TextOf(expected));
    EXPECT_TRUE(SameBytes(ReadFile(base), parent));

    // A parent that is not asked for is not used, and the user hears so.
    const auto unused = [&](const Command& arguments) {
        // `Output` would drop the warning and `Complaint` expects a failure, so this runs the host
        // itself: the command must succeed, and its standard error is returned. An empty string
        // thus means that every --parent was used.
        const RunResult result = RunProgram(With({}, arguments), {folder.Get()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.err;
    };
    MakeVmdkSnapshot(MakeDiskImage(folder.Get(), kSparseVmdk), "snapshot.vmdk");
    EXPECT_THAT(unused({"info", "snapshot.vmdk", "--parent", "disk.vmdk"}),
                HasSubstr("snapshot.vmdk: It asks for no parent image, so --parent is not used: only a VDI "
                          "snapshot asks"));
    EXPECT_THAT(
        unused({"read", "child.vdi", "--parent", "disk.vdi", "--parent", "disk.vdi", "--length", "1"}),
        HasSubstr("child.vdi: It asks for fewer parent images than --parent names: the last 1 are not"));
    EXPECT_EQ(unused({"read", "child.vdi", "--parent", "disk.vdi", "--length", "1"}), "");

    // A VMDK snapshot names its parent itself, and so does the host.
    std::filesystem::create_directory(folder / "below");
    // This subformat puts the data in a file beside the descriptor, so the parent consists of
    // base.vmdk and base-s001.vmdk, and either can be missing by itself.
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse",
           "below/base.vmdk", "1M"});
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "-F", "vmdk", "-b", "below/base.vmdk", "top.vmdk"});
    // The extent goes first, while the descriptor that names it is still there. With the
    // descriptor removed first, the host could not get as far as the extent, and both complaints
    // would be about base.vmdk.
    std::filesystem::rename(folder / "below" / "base-s001.vmdk", folder / "below" / "gone");
    EXPECT_THAT(Complaint({"info", "top.vmdk"}), HasSubstr("below/base-s001.vmdk: The file was not found"));
    std::filesystem::remove(folder / "below" / "base.vmdk");
    EXPECT_THAT(Complaint({"info", "top.vmdk"}), HasSubstr("below/base.vmdk: The file was not found"));
}

// Goes through limits of size, format and space, and checks that the message names the limit.
// Where a new image is refused or cut short, no file may be left under its name.
TEST_F(Host, ALimitIsNamedInItsRefusal)
{
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "big.vmdk", "3T"});
    Other({"qemu-img", "create", "-q", "-f", "vdi", "empty.vdi", "64M"});
    Other({"qemu-img", "create", "-q", "-f", "vhdx", "other.vhdx", "64M"});
    // Each pair is a command and a text that its one line of error must contain. The first is the
    // exact border: 2048G equals 2 TiB, and a DVT disk has to be smaller than that.
    const std::pair<Command, std::string> refusals[] = {
        {{"create", "big.dvt", "--size", "2048G", "--fs", "none"},
         "big.dvt: A DVT disk must be smaller than 2 TiB!"},
        {{"create", "small.dvt", "--size", "1000", "--fs", "none"},
         "small.dvt: A DVT disk must be at least 512 KiB, the size of one block!"},
        {{"read", "--ram-disk", "--size", "3000G", "--fs", "none"}, "A RAM disk can be at most 640 GiB!"},
        {{"info", "big.vmdk"}, "big.vmdk: Disks larger than 2 TiB are not supported!"},
        {{"info", "empty.vdi"},
         "empty.vdi: There's no mountable partition! Only FAT and NTFS partitions of an MBR"},
        // Not even a header: every format declines it, as they would a file of another kind.
        {{"info", "nothing.vhd"}, "nothing.vhd: Operation failed! The file is empty, so it holds no image"},
        {{"read", "nothing.vhd"}, "nothing.vhd: Operation failed! The file is empty, so it holds no image"},
        // The archive library lists it, but it is no image of ours.
        {{"write", "other.vhdx"}, "other.vhdx: Only a VHD, VMDK, VDI or DVT disk image can be written."},
    };
    WriteFile(folder / "nothing.vhd", Bytes{});
    for (const auto& [arguments, text] : refusals)
        EXPECT_THAT(Complaint(arguments), HasSubstr(text));
    EXPECT_FALSE(fs::exists(folder / "small.dvt"));
    // 128 blocks fill a sector of the table, and the partial block behind them has no entry.
    Output({"create", "tail.dvt", "--size", std::to_string(128 * 512 * KiB + 1000), "--fs", "none"});
    // Byte 100 of a tail of 1000 lies within the disk, so the refusal is about the missing table
    // entry and not about writing beyond the end.
    EXPECT_THAT(Complaint({"write", "tail.dvt", "--offset", std::to_string(128 * 512 * KiB + 100)}, 1, "x"),
                HasSubstr("tail.dvt: The last, partial block of this DVT disk has no entry in its table"));

    // A VHD below the size at which it would go on in a part of its own.
    MakeDiskImage(folder.Get(), kDynamicVhd, BootRecordFor(64 * MiB), 64 * MiB);
    // The image grows as data arrives, so 40 MiB of input meets the 20 MiB limit part of the way
    // through. By default Linux kills a process that writes past this limit with SIGXFSZ; status 1
    // and a message show that the host outlives it. Afterwards qemu-img must still be able to open
    // the image.
    const RunResult limited =
        RunProgram(With({"prlimit", "--fsize=" + std::to_string(20 * MiB)}, {"write", "disk.vhd"}),
                   {folder.Get(), std::string(40 * MiB, 'x')});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_THAT(limited.err, HasSubstr("disk.vhd: There is not enough space on the disk. A file-size limit "
                                       "('ulimit -f') may be the cause. (0x80070070)"));
    EXPECT_THAT(Other({"qemu-img", "info", "disk.vhd"}), HasSubstr("virtual size: 64 MiB"));
    const RunResult created = RunProgram(
        With({"prlimit", "--fsize=" + std::to_string(MiB)}, {"create", "new.dvt", "--size", "64M"}),
        {folder.Get()});
    EXPECT_THAT(created.err, HasSubstr("new.dvt: There is not enough space on the disk. A file-size limit"));
    EXPECT_FALSE(fs::exists(folder / "new.dvt"));
}

// The read-only state comes from a mount and not from file modes, which root would be free to
// ignore. The test therefore gives the same result for root and for other users.
TEST_F(Host, AnImageThatCannotBeWrittenForItsFileSaysSo)
{
    MakeDiskImage(folder.Get(), kDynamicVhd);
    const Bytes before = ReadFile(folder / "disk.vhd");
    // A mount namespace of its own makes the folder read-only for this run alone.
    const std::string script =
        R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && cd "$0" && exec "$@")";
    // The shell receives the folder as `$0` and the host's command line as `$@`. The script enters
    // the folder anew after mounting, because the working directory it started with still refers
    // to the writable mount underneath. Root can make a mount namespace directly; other users need
    // -r, which maps them to root in a user namespace. With `exec` the host replaces the shell, so
    // its exit status is the one seen.
    const Command command = {"unshare",    geteuid() == 0 ? "-m" : "-rm", "sh",    "-c",      script,
                             folder.Get(), BuildFolder() / "bin/tarvolo", "write", "disk.vhd"};
    const RunResult result = RunProgram(command, {folder.Get(), "data"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err,
                HasSubstr("disk.vhd: The image file lies on a file system that is mounted read-only. "
                          "(0x80070013)"));
    EXPECT_TRUE(SameBytes(ReadFile(folder / "disk.vhd"), before));
}

// The descriptor in img names its extent by a plain file name, and it is the symbolic link of that
// name that leads to the other folder. Checking the text of the descriptor alone would not notice.
// Reading is refused as well as writing, and the file behind the link must keep its bytes.
TEST_F(Host, NamesAnExtentThatLeadsOutOfItsDescriptorsFolder)
{
    std::filesystem::create_directories(folder / "img");
    std::filesystem::create_directories(folder / "outside");
    MakeDiskImage(folder / "outside", kFlatVmdk);
    const Bytes victim = ReadFile(folder / "outside" / "disk-flat.vmdk");
    // A relative link is resolved from the folder that holds it, here img, and not from the
    // working directory, hence the leading "..".
    std::filesystem::create_symlink("../outside/disk-flat.vmdk", folder / "img" / "disk-flat.vmdk");
    std::filesystem::copy(folder / "outside" / "disk.vmdk", folder / "img" / "disk.vmdk");

    const auto named =
        HasSubstr("img/disk-flat.vmdk: This extent lies outside the folder of its descriptor!");
    EXPECT_THAT(Complaint({"read", "img/disk.vmdk", "--length", "6"}), named);
    EXPECT_THAT(Complaint({"write", "img/disk.vmdk"}, 1, "SECRET"), named);
    EXPECT_TRUE(SameBytes(ReadFile(folder / "outside" / "disk-flat.vmdk"), victim));
}

// Kills the host at its first pwrite64 call, then in a new round at the second, and so on until a
// run finishes unharmed. After each round another write must succeed, qemu-img must find no error
// in the image, and the host must read the same volume as qemu-img does. The content of the
// interrupted range is left open, as it may be old or new.
TEST_F(Host, AWriteKilledAtAnyRequestLeavesAnImageThatQemuChecksAndReadsAsTheNextOneDoes)
{
    constexpr uint64_t kDisk = 16 * MiB;
    // The leak checker of a sanitized build cannot run under a tracer.
    constexpr const char* kNoLeakCheck = "LSAN_OPTIONS=detect_leaks=0";
    const std::string data(TextOf(RandomBytes(3 * MiB)));
    for (const DiskKind& kind : {kDynamicVdi, kSparseVmdk}) {
        SCOPED_TRACE(kind.name);
        const TempFolder made;
        const Path image = MakeDiskImage(made.Get(), kind, BootRecordFor(kDisk), kDisk);
        const std::string name = image.filename();
        // Has no upper bound, since the number of write calls is not known beforehand. It ends
        // with the first round whose `request` is greater than the number of calls, because then
        // nothing is injected and the host exits with 0. That round is still checked before the
        // break.
        for (int request = 1;; ++request) {
            SCOPED_TRACE(request);
            // Each round starts from the untouched image in `made`, otherwise the damage and the
            // data of earlier rounds would pile up and the number of calls would change.
            for (const auto& file : fs::directory_iterator(made.Get()))
                fs::copy_file(file, folder / file.path().filename(), fs::copy_options::overwrite_existing);
            const std::string killAt = "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(request);
            const RunResult killed = RunProgram(With({"strace", "-f", "-o", "/dev/null", "-E", kNoLeakCheck,
                                                      "-e", "trace=pwrite64", "-e", killAt},
                                                     {"write", name, "--offset", "3M"}),
                                                {folder.Get(), data});
            // Lies beyond the interrupted range, which covers 3 MiB to 6 MiB of the partition, so
            // it opens an image left half-written and adds new data to it.
            Output({"write", name, "--offset", "12M"}, std::string(4096, 'x'));
            Other({"qemu-img", "check", name});
            Other({"qemu-img", "convert", "-f", kind.qemuFormat, "-O", "raw", name, "back"});
            ASSERT_TRUE(SameBytes(Slice(ReadFile(folder / "back"), kVolumeStart, kDisk - kVolumeStart),
                                  BytesOf(Output({"read", name}))));
            if (killed.exitCode == 0)
                break;
            // Must be an ASSERT: if the host failed in some other way, it might do so in every
            // round, and the loop would never end.
            ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
        }
    }
}

// A table entry that points outside the file must stop the write before anything in the file
// changes.
TEST_F(Host, SaysThatAnImageWithADamagedTableIsNotWritten)
{
    const Path image = MakeDiskImage(folder.Get(), kSparseVmdk);
    // The entry of the grain at 3 MiB, which holds no data, is made to point far beyond the end of the file.
    const uint64_t table = (*RecordAt<Le64>(ReadFile(image), 56) + 1) * 512;
    // The header gives the position in sectors, and the table follows one sector later. It has one
    // entry of 4 bytes for each grain of 64 KiB, so the grain at 3 MiB is number 48 and its entry
    // lies 192 bytes into the table.
    PatchFile(image, table + 4 * (3 * MiB / (64 * KiB)), BytesOf(Le32(0xFFFFFFFF)));
    const Bytes before = ReadFile(image);
    // The table counts from the start of the disk but --offset from the start of the partition, so
    // the partition's start is taken off to reach the same grain.
    EXPECT_THAT(Complaint({"write", "disk.vmdk", "--offset", std::to_string(3 * MiB - kVolumeStart)}, 1,
                          std::string(512, 'x')),
                HasSubstr("damaged"));
    EXPECT_TRUE(SameBytes(ReadFile(image), before));
}

TEST_F(Host, OpensMoreExtentsThanTheUsualLimitOfFilesAllows)
{
    MakeDiskImage(folder.Get(), kSplitFlatVmdk, BootRecordFor(40 * GiB), 40 * GiB);
    // The colon after 16 sets the soft limit alone and leaves the hard one, up to which a process
    // may raise its own. With the hard limit lowered too, the host would have no way to get more
    // files.
    MustRun(With({"prlimit", "--nofile=16:"}, {"info", "disk.vmdk"}), {folder.Get()});
}

// Follows one encrypted image through two changes of password. After each change the volume must
// read correctly with the new password, and after the first the old one must be refused.
TEST_F(Host, CreatesAnEncryptedImageAndChangesItsPassword)
{
    WriteTree(folder.Get(), {{"old", ToBytes("old\n")}, {"new", ToBytes("nëw\n")}});
    Output({"create", "d.dvt", "--size", "512M", "--fs", "ntfs", "--password-file", "old"});
    Output({"passwd", "d.dvt", "--password-file", "old", "--new-password-file", "new"});

    EXPECT_EQ(Complaint({"info", "d.dvt", "--password-file", "old"}),
              "tarvolo: d.dvt: Password Error! (0xE0037002)\n");
    // An NTFS boot sector has this name at byte 3, so four bytes are enough to show that the
    // password opens the volume and that it was decrypted.
    EXPECT_EQ(Output({"read", "d.dvt", "--offset", "3", "--length", "4", "--password-file", "new"}), "NTFS");
    const std::string host = BuildFolder() / "bin/tarvolo";
    // The shell is there for the pipe. With conv=sparse, dd leaves holes for blocks of zeros, so a
    // nearly empty volume of 512 MiB takes little space. ntfsfix then looks for the alternate boot
    // sector, which NTFS keeps in the last sector, so the volume has to arrive at its full length.
    Other({"sh", "-c",
           "'" + host + "' read d.dvt --password-file new | dd of=volume bs=1M conv=sparse status=none"});
    EXPECT_THAT(Other({"ntfsfix", "--no-action", "volume"}), HasSubstr("alternate boot sector... OK"));
    // Needed for the count below, which expects just the two password files and d.dvt.
    std::filesystem::remove(folder / "volume");

    EXPECT_THAT(Complaint({"create", "tiny.dvt", "--size", "1M"}), HasSubstr("sizes"));
    EXPECT_EQ(ReadTree(folder.Get()).size(), 3) << "a volume that cannot be formatted leaves no file";

    // Reaches the limit of bytes without that of characters: 128 times "ë" is 128 characters but
    // 256 bytes in UTF-8, one more than allowed. "longer" does the opposite, with 129 characters
    // in 129 bytes. "longest" has exactly 128, and the line break at its end does not count.
    std::string wide;
    for (int count = 0; count < 128; ++count)
        wide += "ë";
    WriteTree(folder.Get(), {{"longest", ToBytes(std::string(128, 'p') + "\n")},
                             {"longer", ToBytes(std::string(129, 'p') + "\n")},
                             {"wider", ToBytes(wide + "\n")}});
    const auto tooLong =
        HasSubstr("too long: a DVT image takes one of at most 128 characters, in at most 255 bytes");
    EXPECT_THAT(Complaint({"create", "long.dvt", "--size", "64M", "--password-file", "longer"}), tooLong);
    EXPECT_FALSE(std::filesystem::exists(folder / "long.dvt"));
    for (const char* password : {"longer", "wider"}) {
        EXPECT_THAT(Complaint({"passwd", "d.dvt", "--password-file", "new", "--new-password-file", password}),
                    tooLong);
    }
    // Opening with "new" here also shows that the refused changes above left the password alone.
    Output({"passwd", "d.dvt", "--password-file", "new", "--new-password-file", "longest"});
    EXPECT_EQ(Output({"read", "d.dvt", "--offset", "3", "--length", "4", "--password-file", "longest"}),
              "NTFS");
}

TEST_F(Host, ReadersThatStartTogetherShareAnImage)
{
    Output({"create", "d.dvt", "--size", "64M"});
    // A deque does not move its elements when it grows at the end, so the running processes stay
    // where they were made. All twelve are started before the first is waited for, so that they
    // overlap.
    std::deque<Process> readers;
    while (readers.size() < 12)
        readers.emplace_back(With({}, {"read", "d.dvt", "--length", "1M"}), RunOptions{folder.Get()});
    for (Process& reader : readers)
        EXPECT_EQ(reader.Wait().err, "");
}

TEST_F(Host, ReadsAFreshRamDisk)
{
    // A FAT32 boot sector has the name of its file system at byte 82, so this shows that the disk
    // is formatted without being asked. With "--fs none" the disk is plain zeros, and a read
    // without --length gives the whole of it.
    EXPECT_EQ(Output({"read", "--ram-disk", "--size", "64M", "--offset", "82", "--length", "5"}), "FAT32");
    EXPECT_EQ(Output({"read", "--ram-disk", "--size", "1K", "--fs", "none", "--memory", "1M"}),
              std::string(KiB, 0));
}

// Checks the disc with 7z first, so that the reads by the host that follow, from the file and from
// the two servers, are compared with an image known to hold the right tree.
TEST_F(Host, CreatesAnIsoAndReadsItFromDiskAndByUrl)
{
    const Tree tree = WriteInputs();
    Output({"create", "d.iso", "in", "--label", "MYDISC"});
    Other({"7z", "x", "-oout", "d.iso"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));

    const Bytes iso = ReadFile(folder / "d.iso");
    EXPECT_THAT(Output({"info", "d.iso"}), HasSubstr("size: " + std::to_string(iso.size())));
    // The primary volume descriptor of an ISO is sector 16, and the volume label starts at its
    // byte 40.
    EXPECT_EQ(Output({"read", "d.iso", "--offset", std::to_string(16 * 2048 + 40), "--length", "6"}),
              "MYDISC");
    // The same sector as a raw one of 2352 bytes. "CD001" is at byte 1 of the descriptor, so
    // offset 25 means that 24 bytes come before the data: 12 of sync, 4 of header and 8 of
    // subheader.
    EXPECT_EQ(Output({"read", "d.iso", "--raw", "--offset", std::to_string(16 * 2352 + 25), "--length", "5"}),
              "CD001");
    for (const ServerKind kind : {ServerKind::Nginx, ServerKind::Vsftpd}) {
        const FileServer server(kind, folder.Get());
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", server.Url("d.iso")})), iso));
        for (const char* command : {"list", "test"})
            EXPECT_THAT(Complaint({command, server.Url("d.iso")}),
                        HasSubstr("A URL opens only as a disc image"));
    }
    EXPECT_THAT(
        Complaint({"info", "HTTPS://127.0.0.1/d.iso"}),
        HasSubstr("https:// and ftps:// are not read: only http:// and ftp:// URLs are! (0xE0036007)"));
    EXPECT_THAT(
        Complaint({"read", "d.iso", "--item", "in/größe.txt"}, 2),
        HasSubstr("--item does not apply to a disc image, of which 'read' gives the sectors: 'extract' "
                  "takes out the files of an ISO"));
    EXPECT_THAT(
        Complaint({"create", "copy.iso", "--drive", "Z"}),
        HasSubstr("copy.iso: There is no drive Z: D names the first optical drive, E the second, and so "
                  "on. (0xE003201A)"));
    EXPECT_THAT(Complaint({"create", "copy.iso", "--drive", "C"}, 2), HasSubstr("from D to Z"));
}

// Files that can keep their names do so, and a changed name has to give way. The name a\b becomes
// a_b, which is taken, as is a_b~1, so it ends as a_b~2. The same holds for folders: x\y becomes
// x_y~1 and does not merge with x_y. A control character and each byte that is not valid UTF-8
// become an underscore.
TEST_F(Host, PutsEveryFileIntoAnIsoBesideThoseWhoseNamesItsWouldTake)
{
    WriteTree(folder / "in", {{"a\\b", ToBytes("1")},
                              {"a_b", ToBytes("2")},
                              {"a_b~1", ToBytes("7")},
                              {"x\\y/in", ToBytes("3")},
                              {"x_y/in", ToBytes("4")},
                              {"\1", ToBytes("5")},
                              {"bad\xFF\xFE", ToBytes("6")}});
    const RunResult created = RunProgram(With({}, {"create", "d.iso", "in"}), {folder.Get()});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    EXPECT_THAT(created.err,
                HasSubstr("in/a\\b: Its name holds a backslash, which would separate folders: it goes "
                          "in as in/a_b~2."));
    fs::create_directory(folder / "out");
    Other({"bsdtar", "-xf", "d.iso", "-C", "out"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), {{"in/", {}},
                                                    {"in/a_b", ToBytes("2")},
                                                    {"in/a_b~1", ToBytes("7")},
                                                    {"in/a_b~2", ToBytes("1")},
                                                    {"in/x_y/", {}},
                                                    {"in/x_y/in", ToBytes("4")},
                                                    {"in/x_y~1/", {}},
                                                    {"in/x_y~1/in", ToBytes("3")},
                                                    {"in/_", ToBytes("5")},
                                                    {"in/bad__", ToBytes("6")}}));
}

TEST_F(Host, AFileThatGivesLessThanItsSizeMakesNoIso)
{
    // The kernel gives the size of a page for its attributes, and then a line.
    const std::string attribute = "/sys/kernel/uevent_seqnum";
    // The precondition of the test: if the kernel gave the true length, nothing would be short and
    // the complaint would not come.
    ASSERT_EQ(fs::file_size(attribute), 4096);
    EXPECT_THAT(Complaint({"create", "a.iso", attribute}),
                HasSubstr(attribute + ": The file gave fewer bytes than its size"));
    EXPECT_FALSE(fs::exists(folder / "a.iso"));
}

TEST_F(Host, CtrlCDoesNotWaitForAServerThatStalls)
{
    // Held as a string, so that the port can be appended; the capitals show that the case of a
    // scheme does not matter.
    for (const std::string scheme : {"http", "FTP"}) {
        const Listener listener;
        Process host(
            With({}, {"read", scheme + "://127.0.0.1:" + std::to_string(listener.Port()) + "/d.iso"}));
        // Waiting for the connection makes sure that the signal finds the host talking to the
        // server and not still starting. The peer has to stay in scope until the host has ended,
        // since closing the connection would end the stall by itself.
        const std::optional<Peer> silent = listener.Accept();
        host.Signal(SIGINT);
        EXPECT_EQ(host.Wait().exitCode, 128 + SIGINT);
    }
}

TEST_F(Host, ShowsAndPlaysAnAudioDisc)
{
    // Two seconds of sound, at 75 sectors a second. FLAC is lossless, so both sheets must give
    // back exactly these bytes. Shown times are two seconds ahead of those in the sheet: track 2
    // at 00:01:05 appears as 00:03:05, and the end at 00:02:00 as 00:04:00.
    const Bytes samples = RandomBytes(150 * kRawSectorSize);
    WriteFile(folder / "samples", samples);
    Other({"flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
           "--sample-rate=44100", "-o", "d.flac", "samples"});
    WriteFile(folder / "d.cue",
              "FILE \"d.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:05\n");

    WriteFile(folder / "bin.cue", "FILE \"samples\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");

    EXPECT_THAT(Output({"info", "d.cue"}), HasSubstr("track 2: audio at 00:03:05\nlead-out: at 00:04:00\n"));
    for (const char* sheet : {"d.cue", "bin.cue"}) {
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", sheet, "--raw"})), samples)) << sheet;
        EXPECT_THAT(Complaint({"read", sheet}), HasSubstr("An audio disc has no cooked sectors; use --raw."))
            << sheet;
    }
}

/// As a disc's times are shown, for a sector.
std::string TimeOf(uint64_t sector)
{
    // A disc's clock starts 150 frames, or two seconds, before sector 0, and a second has 75
    // frames. Sector 225 is thus frame 375, which gives 00:05:00.
    const uint64_t frames = sector + 150;
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02u:%02u:%02u", static_cast<unsigned>(frames / 75 / 60),
                  static_cast<unsigned>(frames / 75 % 60), static_cast<unsigned>(frames % 75));
    return text.data();
}

// Formats a status as the host prints it at the end of a message, with eight digits in capitals.
// The cast is needed because an HRESULT is signed, while %X takes an unsigned number.
std::string Hexadecimal(HRESULT status)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "(0x%08X)", static_cast<unsigned>(status));
    return text.data();
}

/// An ID3v2 tag, as taggers put one in front of audio of any kind: a header, and room to grow.
Bytes Id3TagInFront()
{
    // The size in the tag has seven bits to a byte, so a value below 128 fits in the last byte as
    // it is; a larger one would have to be split. It leaves out the header of 10 bytes, so the
    // whole tag has 110. The explicit length of 9 keeps the zero bytes of the literal, at the
    // first of which a string view would otherwise end.
    constexpr uint8_t kPadding = 100;
    Bytes tag = ToBytes(std::string_view("ID3\4\0\0\0\0\0", 9));
    tag.push_back(kPadding);
    tag.resize(tag.size() + kPadding);
    return tag;
}

/// An APEv2 tag with its header, which some taggers put in front: the header, one item, and the footer.
Bytes ApeTagInFront()
{
    // Header and footer have the same 32 bytes but for the flags: the name of 8 bytes and six
    // fields of 4. The size counts the items and the footer but not the header: 32 for the footer
    // and 14 for the item, which are two fields of 4 bytes and 6 bytes of key, zero and value.
    const auto border = [](uint32_t flags) {
        Bytes bytes = ToBytes(std::string_view("APETAGEX"));
        for (const uint32_t field : {2000U, 32U + 14U, 1U, flags, 0U, 0U})
            Append(bytes, BytesOf(Le32(field)));
        return bytes;
    };
    // The highest bit says in both that the tag has a header, and the further bit set here marks
    // this one as the header. Together with the item the tag has 78 bytes.
    Bytes tag = border(0xA000'0000);
    Append(tag, BytesOf(Le32(3)));
    Append(tag, BytesOf(Le32(0)));
    Append(tag, ToBytes(std::string_view("Ti\0abc", 6)));
    Append(tag, border(0x8000'0000));
    return tag;
}

// Sound that the host reads must match ffmpeg's decoding byte for byte, and any other kind must be
// refused by its name and its own status, both for 'info' and for 'read'.
TEST_F(Host, PlaysEveryKindOfAudioFileThatItReadsAsFfmpegDecodesItAndNamesEveryOtherKind)
{
    // Three seconds, which are 225 sectors.
    Other({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "2", "-ar",
           "44100", "tones.wav"});
    WriteFile(folder / "d.ape", SawtoothApe());
    // One row for each file to make. An `S_OK` row is compared with ffmpeg's samples, and the
    // others are checked against `words` and `status`. `type` is the word after the file name in
    // the cue sheet, which need not fit the content.
    struct Kind {
        std::string file;
        Command encoding; ///< Of "tones.wav", by ffmpeg; none for a file that is there.
        HRESULT status;
        std::string words; ///< Of the refusal.
        std::string type = "WAVE";
    };
    const Command s16le{"-f", "s16le", "-c:a", "pcm_s16le"};
    const std::vector<Kind> kinds{
        {"d.wav", {}, S_OK, ""},
        {"d.flac", {}, S_OK, ""},
        {"d.wv", {}, S_OK, ""},
        {"d.ape", {}, S_OK, ""},
        {"d.bin", s16le, S_OK, "", "BINARY"},
        {"d.raw", s16le, S_OK, "", "MOTOROLA"},
        {"d.bin", s16le, S_OK, "", "WAVE"},
        {"24.wav",
         {"-c:a", "pcm_s24le"},
         ERR_IMAGE_WAV_NOT_SUPPORT,
         "16-bit little-endian stereo PCM at 44.1 kHz"},
        {"48k.wav",
         {"-ar", "48000"},
         ERR_IMAGE_WAV_NOT_SUPPORT,
         "16-bit little-endian stereo PCM at 44.1 kHz"},
        {"mono.wav", {"-ac", "1"}, ERR_IMAGE_WAV_NOT_SUPPORT, "16-bit little-endian stereo PCM at 44.1 kHz"},
        {"mp3.wav", {"-c:a", "libmp3lame"}, ERR_IMAGE_WAV_NOT_SUPPORT, "WAV file"},
        {"d.mp2", {}, ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, "MPEG audio"},
        {"d.mp3", {}, ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, "MPEG audio", "MP3"},
        {"d.aac", {"-f", "adts"}, ERR_IMAGE_MPEG_AUDIO_NOT_SUPPORT, "MPEG audio"},
        {"d.ac3", {}, ERR_IMAGE_AC3_NOT_SUPPORT, "AC-3"},
        {"d.eac3", {}, ERR_IMAGE_AC3_NOT_SUPPORT, "AC-3"},
        {"d.ogg", {}, ERR_IMAGE_OGG_NOT_SUPPORT, "Ogg"},
        {"d.opus", {}, ERR_IMAGE_OGG_NOT_SUPPORT, "Ogg"},
        {"d.mka", {}, ERR_IMAGE_MATROSKA_NOT_SUPPORT, "Matroska"},
        {"d.au", {}, ERR_IMAGE_AU_NOT_SUPPORT, "Sun AU"},
        {"d.caf", {}, ERR_IMAGE_CAF_NOT_SUPPORT, "CAF"},
        {"d.w64", {}, ERR_IMAGE_W64_NOT_SUPPORT, "Wave64"},
        {"d.aiff", {}, ERR_IMAGE_AIFF_NOT_SUPPORT, "AIFF", "AIFF"},
        {"d.m4a", {}, ERR_IMAGE_MP4_NOT_SUPPORT, "MP4"},
        {"d.wma", {}, ERR_IMAGE_ASF_NOT_SUPPORT, "WMA"},
        {"d.avi", {"-c:a", "pcm_s16le"}, ERR_IMAGE_RIFF_NOT_SUPPORT, "RIFF file of another kind"},
        {"d.tta", {}, ERR_IMAGE_AUDIO_NOT_SUPPORT, "sound of a kind"},
        {"d.webm", {"-c:a", "libopus"}, ERR_IMAGE_MATROSKA_NOT_SUPPORT, "WebM"},
    };
    // Each kind comes with the tags of its own that ffmpeg writes, without any, and with ID3 or APEv2 in
    // front; those that are refused also under a name that says nothing.
    for (const Kind& kind : kinds) {
        // A string and not a pointer, so that the comparisons below are of text.
        for (const std::string tags : {"own", "none", "ID3", "APE"}) {
            // Bare samples have no header and no place for tags, so for them "own" is made in the
            // same way as "none".
            const bool isBare = kind.encoding == s16le;
            if (kind.file == "d.ape" && tags == "own")
                continue;
            const Path path = folder / ("t-" + tags + "-" + kind.file);
            // ffmpeg decodes this format but cannot encode it, so the file comes from a helper,
            // and there is no variant with tags by ffmpeg.
            if (kind.file == "d.ape") {
                WriteFile(path, SawtoothApe());
            } else {
                Command encode{"ffmpeg", "-v", "error", "-y", "-i", "tones.wav"};
                const Command metadata =
                    tags == "own" && !isBare
                        ? Command{"-metadata", "title=Tagged", "-metadata", "artist=Someone"}
                        : Command{"-map_metadata", "-1", "-fflags", "+bitexact"};
                encode.insert(encode.end(), metadata.begin(), metadata.end());
                // Where a row has no arguments, ffmpeg chooses format and codec by the extension
                // of the output file, which `path` therefore keeps at its end.
                encode.insert(encode.end(), kind.encoding.begin(), kind.encoding.end());
                encode.push_back(path);
                Other(encode);
            }
            // ffmpeg reads no APEv2 tag in front, so the samples to compare with come from the file without
            // it.
            const Path untagged = folder / ("untagged-" + kind.file);
            fs::copy_file(path, untagged, fs::copy_options::overwrite_existing);
            if (tags == "ID3" || tags == "APE") {
                Bytes tagged = tags == "ID3" ? Id3TagInFront() : ApeTagInFront();
                Append(tagged, ReadFile(path));
                WriteFile(path, tagged);
            }
            // Bare samples with a tag in front are taken for sound of some other kind.
            const bool isTaggedInFront = tags == "ID3" || tags == "APE";
            const HRESULT status = isBare && isTaggedInFront ? ERR_IMAGE_AUDIO_NOT_SUPPORT : kind.status;
            const std::string words = isBare && isTaggedInFront ? "sound of a kind" : kind.words;
            std::vector<std::pair<Path, std::string>> names{{path, kind.type}};
            if (status != S_OK && !isBare) {
                // A name and a type that give no hint, so the refusal has to come from the content
                // of the file.
                fs::copy_file(path, folder / "plain.bin", fs::copy_options::overwrite_existing);
                names.emplace_back(folder / "plain.bin", "BINARY");
            }
            for (const auto& [named, type] : names) {
                SCOPED_TRACE(named.filename().string() + " " + type);
                WriteFile(folder / "s.cue", "FILE \"" + named.filename().string() + "\" " + type +
                                                "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
                if (status != S_OK) {
                    for (const Command& command :
                         {Command{"info", "s.cue"}, Command{"read", "s.cue", "--raw"}}) {
                        const std::string complaint = Complaint(command);
                        EXPECT_THAT(complaint, HasSubstr(words));
                        EXPECT_THAT(complaint, HasSubstr(Hexadecimal(status)));
                    }
                    continue;
                }
                // Without a header ffmpeg cannot know the format, rate and channels, so for bare
                // samples they are given before the input.
                const Command decode =
                    isBare ? Command{"ffmpeg", "-v", "error", "-f",     "s16le", "-ar",   "44100",
                                     "-ac",    "2",  "-i",    untagged, "-f",    "s16le", "-"}
                           : Command{"ffmpeg", "-v", "error", "-i", untagged, "-f", "s16le", "-"};
                const Bytes samples = ToBytes(Other(decode));
                // Rounds down to whole sectors, and the comparison leaves out a remainder. Three
                // seconds at 44,100 samples of 4 bytes are 529,200 bytes, or 225 sectors of 2352,
                // so the lead-out is shown at 00:05:00.
                const uint64_t sectors = samples.size() / kRawSectorSize;
                EXPECT_THAT(Output({"info", "s.cue"}),
                            HasSubstr("track 1: audio at 00:02:00\nlead-out: at " + TimeOf(sectors) + "\n"));
                EXPECT_TRUE(SameBytes(BytesOf(Output({"read", "s.cue", "--raw"})),
                                      Slice(samples, 0, sectors * kRawSectorSize)));
            }
        }
    }
}

} // namespace
} // namespace NTest
