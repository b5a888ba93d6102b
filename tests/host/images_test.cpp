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
        for (int request = 1;; ++request) {
            SCOPED_TRACE(request);
            for (const auto& file : fs::directory_iterator(made.Get()))
                fs::copy_file(file, folder / file.path().filename(), fs::copy_options::overwrite_existing);
            const std::string killAt = "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(request);
            const RunResult killed = RunProgram(With({"strace", "-f", "-o", "/dev/null", "-E", kNoLeakCheck,
                                                      "-e", "trace=pwrite64", "-e", killAt},
                                                     {"write", name, "--offset", "3M"}),
                                                {folder.Get(), data});
            Output({"write", name, "--offset", "12M"}, std::string(4096, 'x'));
            Other({"qemu-img", "check", name});
            Other({"qemu-img", "convert", "-f", kind.qemuFormat, "-O", "raw", name, "back"});
            ASSERT_TRUE(SameBytes(Slice(ReadFile(folder / "back"), kVolumeStart, kDisk - kVolumeStart),
                                  BytesOf(Output({"read", name}))));
            if (killed.exitCode == 0)
                break;
            ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
        }
    }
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

    EXPECT_THAT(Complaint({"create", "tiny.dvt", "--size", "1K"}), HasSubstr("sizes"));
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
    EXPECT_THAT(Complaint({"create", "copy.iso", "--drive", "Z"}), HasSubstr("(0xE003200C)"));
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
