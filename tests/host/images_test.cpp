#include "frame/endian.h"
#include "host.h"
#include "support/disk_images.h"
#include "support/servers.h"
#include "tarvolo/records.h"

#include <csignal>
#include <deque>

using testing::HasSubstr;

namespace NTest {
namespace {

namespace fs = std::filesystem;

TEST_F(Host, WritesAndReadsAnyRangeOfAPartitionAsQemuSeesIt)
{
    constexpr size_t kSecondPartition = 2 * MiB;
    WriteFile(folder / "raw", RandomBytes(5 * MiB));
    MustRun({"sfdisk", "--wipe=never", folder / "raw"}, {.input = "2048,2048,c\n4096,6144,7\n"});
    const Bytes data = RandomBytes(MiB + 1000, 2);
    Bytes expected = ReadFile(folder / "raw");
    std::ranges::copy(data, &expected[kSecondPartition + 777]);

    for (const auto& [image, format] : {std::pair{"d.vhd", "vpc"}, {"d.vdi", "vdi"}, {"d.vmdk", "vmdk"}}) {
        SCOPED_TRACE(image);
        Other({"qemu-img", "convert", "-f", "raw", "-O", format, "raw", image});
        const Bytes before = ReadFile(folder / image);
        EXPECT_THAT(Output({"info", image}),
                    HasSubstr("partition 1: FAT32, 1048576 bytes (1.0 MiB)\npartition 2: NTFS"));
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", image})), Slice(expected, MiB, MiB)));
        EXPECT_THAT(Complaint({"read", image, "--partition", "3"}), HasSubstr("no such partition"));
        EXPECT_THAT(Complaint({"read", image, "--partition", "0"}, 2), HasSubstr("a number from 1"));
        EXPECT_TRUE(SameBytes(ReadFile(folder / image), before));

        Output({"write", image, "--partition", "2", "--offset", "777"}, std::string(TextOf(data)));
        EXPECT_THAT(Complaint({"write", image, "--offset", "1048575"}, 1, "xx"), HasSubstr("beyond the end"));
        Other({"qemu-img", "convert", "-f", format, image, "back"});
        EXPECT_TRUE(SameBytes(Slice(ReadFile(folder / "back"), 0, expected.size()), expected));
        EXPECT_EQ(Output({"read", image, "--partition", "2", "--offset", "778", "--length", "600"}),
                  TextOf(data).substr(1, 600));
    }
}

TEST_F(Host, IsToldWhereAParentImageLies)
{
    const Path base = MakeDiskImage(folder.Get(), kDynamicVdi);
    MakeVdiChild(base, "child.vdi");
    const Bytes parent = ReadFile(base);
    EXPECT_THAT(Complaint({"info", "child.vdi"}), HasSubstr("name it with --parent"));

    Output({"write", "child.vdi", "--parent", "disk.vdi", "--offset", "1000"}, "changed");
    Bytes expected = Slice(SampleDisk(), kVolumeStart, 4096);
    std::ranges::copy(ToBytes("changed"), &expected[1000]);
    EXPECT_EQ(Output({"read", "child.vdi", "--parent", "disk.vdi", "--length", "4096"}), TextOf(expected));
    EXPECT_TRUE(SameBytes(ReadFile(base), parent));

    // A parent that is not asked for is not used, and the user hears so.
    const auto unused = [&](const Command& arguments) {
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
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentSparse",
           "below/base.vmdk", "1M"});
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "-F", "vmdk", "-b", "below/base.vmdk", "top.vmdk"});
    std::filesystem::rename(folder / "below" / "base-s001.vmdk", folder / "below" / "gone");
    EXPECT_THAT(Complaint({"info", "top.vmdk"}), HasSubstr("below/base-s001.vmdk: The file was not found"));
    std::filesystem::remove(folder / "below" / "base.vmdk");
    EXPECT_THAT(Complaint({"info", "top.vmdk"}), HasSubstr("below/base.vmdk: The file was not found"));
}

TEST_F(Host, ALimitIsNamedInItsRefusal)
{
    Other({"qemu-img", "create", "-q", "-f", "vmdk", "big.vmdk", "3T"});
    Other({"qemu-img", "create", "-q", "-f", "vdi", "empty.vdi", "64M"});
    const std::pair<Command, std::string> refusals[] = {
        {{"create", "big.dvt", "--size", "2048G", "--fs", "none"},
         "big.dvt: A DVT disk must be smaller than 2 TiB!"},
        {{"create", "small.dvt", "--size", "1000", "--fs", "none"},
         "small.dvt: A DVT disk must be at least 512 KiB, the size of one block!"},
        {{"read", "--ram-disk", "--size", "3000G", "--fs", "none"}, "A RAM disk can be at most 640 GiB!"},
        {{"info", "big.vmdk"}, "big.vmdk: Disks larger than 2 TiB are not supported!"},
        {{"info", "empty.vdi"},
         "empty.vdi: There's no mountable partition! Only FAT and NTFS partitions of an MBR"},
    };
    for (const auto& [arguments, text] : refusals)
        EXPECT_THAT(Complaint(arguments), HasSubstr(text));
    EXPECT_FALSE(fs::exists(folder / "small.dvt"));

    // A VHD below the size at which it would go on in a part of its own.
    MakeDiskImage(folder.Get(), kDynamicVhd, BootRecordFor(64 * MiB), 64 * MiB);
    const RunResult limited =
        RunProgram(With({"prlimit", "--fsize=" + std::to_string(20 * MiB)}, {"write", "disk.vhd"}),
                   {folder.Get(), std::string(40 * MiB, 'x')});
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_THAT(limited.err, HasSubstr("disk.vhd: There is not enough space on the disk. A file-size limit "
                                       "('ulimit -f') may be the cause. (0x80070070)"));
    EXPECT_THAT(Other({"qemu-img", "info", "disk.vhd"}), HasSubstr("virtual size: 64 MiB"));
}

TEST_F(Host, NamesAnExtentThatLeadsOutOfItsDescriptorsFolder)
{
    std::filesystem::create_directories(folder / "img");
    std::filesystem::create_directories(folder / "outside");
    MakeDiskImage(folder / "outside", kFlatVmdk);
    const Bytes victim = ReadFile(folder / "outside" / "disk-flat.vmdk");
    std::filesystem::create_symlink("../outside/disk-flat.vmdk", folder / "img" / "disk-flat.vmdk");
    std::filesystem::copy(folder / "outside" / "disk.vmdk", folder / "img" / "disk.vmdk");

    const auto named =
        HasSubstr("img/disk-flat.vmdk: This extent lies outside the folder of its descriptor!");
    EXPECT_THAT(Complaint({"read", "img/disk.vmdk", "--length", "6"}), named);
    EXPECT_THAT(Complaint({"write", "img/disk.vmdk"}, 1, "SECRET"), named);
    EXPECT_TRUE(SameBytes(ReadFile(folder / "outside" / "disk-flat.vmdk"), victim));
}

TEST_F(Host, SaysThatAnImageWithADamagedTableIsNotWritten)
{
    const Path image = MakeDiskImage(folder.Get(), kSparseVmdk);
    // The entry of the grain at 3 MiB, which holds no data, is made to point far beyond the end of the file.
    const uint64_t table = (*RecordAt<Le64>(ReadFile(image), 56) + 1) * 512;
    PatchFile(image, table + 4 * (3 * MiB / (64 * KiB)), BytesOf(Le32(0xFFFFFFFF)));
    const Bytes before = ReadFile(image);
    EXPECT_THAT(Complaint({"write", "disk.vmdk", "--offset", std::to_string(3 * MiB - kVolumeStart)}, 1,
                          std::string(512, 'x')),
                HasSubstr("damaged"));
    EXPECT_TRUE(SameBytes(ReadFile(image), before));
}

TEST_F(Host, OpensMoreExtentsThanTheUsualLimitOfFilesAllows)
{
    MakeDiskImage(folder.Get(), kSplitFlatVmdk, BootRecordFor(40 * GiB), 40 * GiB);
    MustRun(With({"prlimit", "--nofile=16:"}, {"info", "disk.vmdk"}), {folder.Get()});
}

TEST_F(Host, CreatesAnEncryptedImageAndChangesItsPassword)
{
    WriteTree(folder.Get(), {{"old", ToBytes("old\n")}, {"new", ToBytes("nëw\n")}});
    Output({"create", "d.dvt", "--size", "512M", "--fs", "ntfs", "--password-file", "old"});
    Output({"passwd", "d.dvt", "--password-file", "old", "--new-password-file", "new"});

    EXPECT_EQ(Complaint({"info", "d.dvt", "--password-file", "old"}),
              "tarvolo: d.dvt: Password Error! (0xE0037002)\n");
    EXPECT_EQ(Output({"read", "d.dvt", "--offset", "3", "--length", "4", "--password-file", "new"}), "NTFS");
    const std::string host = BuildFolder() / "bin/tarvolo";
    Other({"sh", "-c",
           "'" + host + "' read d.dvt --password-file new | dd of=volume bs=1M conv=sparse status=none"});
    EXPECT_THAT(Other({"ntfsfix", "--no-action", "volume"}), HasSubstr("alternate boot sector... OK"));
    std::filesystem::remove(folder / "volume");

    EXPECT_THAT(Complaint({"create", "tiny.dvt", "--size", "1M"}), HasSubstr("sizes"));
    EXPECT_EQ(ReadTree(folder.Get()).size(), 3) << "a volume that cannot be formatted leaves no file";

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
    Output({"passwd", "d.dvt", "--password-file", "new", "--new-password-file", "longest"});
    EXPECT_EQ(Output({"read", "d.dvt", "--offset", "3", "--length", "4", "--password-file", "longest"}),
              "NTFS");
}

TEST_F(Host, ReadersThatStartTogetherShareAnImage)
{
    Output({"create", "d.dvt", "--size", "64M"});
    std::deque<Process> readers;
    while (readers.size() < 12)
        readers.emplace_back(With({}, {"read", "d.dvt", "--length", "1M"}), RunOptions{folder.Get()});
    for (Process& reader : readers)
        EXPECT_EQ(reader.Wait().err, "");
}

TEST_F(Host, ReadsAFreshRamDisk)
{
    EXPECT_EQ(Output({"read", "--ram-disk", "--size", "64M", "--offset", "82", "--length", "5"}), "FAT32");
    EXPECT_EQ(Output({"read", "--ram-disk", "--size", "1K", "--fs", "none", "--memory", "1M"}),
              std::string(KiB, 0));
}

TEST_F(Host, CreatesAnIsoAndReadsItFromDiskAndByUrl)
{
    const Tree tree = WriteInputs();
    Output({"create", "d.iso", "in", "--label", "MYDISC"});
    Other({"7z", "x", "-oout", "d.iso"});
    EXPECT_TRUE(SameTree(ReadTree(folder / "out"), tree));

    const Bytes iso = ReadFile(folder / "d.iso");
    EXPECT_THAT(Output({"info", "d.iso"}), HasSubstr("size: " + std::to_string(iso.size())));
    EXPECT_EQ(Output({"read", "d.iso", "--offset", std::to_string(16 * 2048 + 40), "--length", "6"}),
              "MYDISC");
    EXPECT_EQ(Output({"read", "d.iso", "--raw", "--offset", std::to_string(16 * 2352 + 25), "--length", "5"}),
              "CD001");
    for (const ServerKind kind : {ServerKind::Nginx, ServerKind::Vsftpd}) {
        const FileServer server(kind, folder.Get());
        EXPECT_TRUE(SameBytes(BytesOf(Output({"read", server.Url("d.iso")})), iso));
        for (const char* command : {"list", "test"})
            EXPECT_THAT(Complaint({command, server.Url("d.iso")}),
                        HasSubstr("A URL opens only as a disc image"));
    }
    EXPECT_THAT(Complaint({"info", "HTTPS://127.0.0.1/d.iso"}), HasSubstr("An https:// URL is not read"));
    EXPECT_THAT(
        Complaint({"read", "d.iso", "--item", "in/größe.txt"}, 2),
        HasSubstr("--item does not apply to a disc image, of which 'read' gives the sectors: 'extract' "
                  "takes out the files of an ISO"));
    EXPECT_THAT(
        Complaint({"create", "copy.iso", "--drive", "Z"}),
        HasSubstr("copy.iso: There is no drive Z: D names the first optical drive, E the second, and so "
                  "on. (0xE003200D)"));
    EXPECT_THAT(Complaint({"create", "copy.iso", "--drive", "C"}, 2), HasSubstr("from D to Z"));
}

TEST_F(Host, AFileThatGivesLessThanItsSizeMakesNoIso)
{
    // The kernel gives the size of a page for its attributes, and then a line.
    const std::string attribute = "/sys/kernel/uevent_seqnum";
    ASSERT_EQ(fs::file_size(attribute), 4096);
    EXPECT_THAT(Complaint({"create", "a.iso", attribute}),
                HasSubstr(attribute + ": The file gave fewer bytes than its size"));
    EXPECT_FALSE(fs::exists(folder / "a.iso"));
}

TEST_F(Host, CtrlCDoesNotWaitForAServerThatStalls)
{
    for (const std::string scheme : {"http", "FTP"}) {
        const Listener listener;
        Process host(
            With({}, {"read", scheme + "://127.0.0.1:" + std::to_string(listener.Port()) + "/d.iso"}));
        const std::optional<Peer> silent = listener.Accept();
        host.Signal(SIGINT);
        EXPECT_EQ(host.Wait().exitCode, 128 + SIGINT);
    }
}

TEST_F(Host, ShowsAndPlaysAnAudioDisc)
{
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

} // namespace
} // namespace NTest
