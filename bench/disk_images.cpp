/*
 * Compares disk image engines with QEMU's tools and with plain file copies. One raw disk of 1 GiB,
 * filled with random data, is the common source: the images to read are converted from it, and a
 * fill copies its partition into an empty image through one aligned buffer. Our side addresses the
 * volume inside the partition and the raw file is addressed from the start of the disk, so the two
 * offsets differ by the partition's start. Large sparse VMDK files are measured apart, with a new
 * process for each request.
 */
#include "support/disk_images.h"
#include "comparison.h"
#include "frame/aligned_io.h"

#include <regex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace NBench {
namespace {

using Volume = ComPtr<NDVModule::IDVModuleDiskImage>;

constexpr uint64_t kDiskSize = GiB;
constexpr uint64_t kPartitionStart = MiB;
// This is 1023 MiB, so a pass in steps of 1 MiB makes 1023 transfers and leaves no remainder to
// handle.
constexpr uint64_t kVolumeSize = kDiskSize - kPartitionStart;
constexpr uint64_t kScatteredReads = 20'000;
constexpr uint64_t kScatteredWrites = 2'000;
constexpr int kFillRounds = 3;
/// A prime number of pages: the one way to scatter that `qemu-img bench` has is a long stride.
constexpr uint64_t kStride = 7919 * 4 * KiB;

// The boot record counts in sectors of 512 bytes: the partition starts at sector 2048 and has 1023
// * 2048 = 2,095,104 of them.
Bytes Mbr()
{
    return BootRecord({{0x07, kPartitionStart / 512, kVolumeSize / 512}});
}

/// By its own clock, which leaves out its start.
double QemuBenchSeconds(const Path& image, const DiskKind& kind, uint64_t count, uint64_t size,
                        uint64_t stride)
{
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run) {
        const std::string out =
            MustRun({"qemu-img", "bench", "-d", "1", "-f", kind.qemuFormat, "-c", std::to_string(count), "-s",
                     std::to_string(size), "-S", std::to_string(stride), image});
        // The match points into `out`, so that string has to outlive it. If the output holds no
        // such figure, the group is empty and `std::stod` throws, so a changed output format
        // cannot pass as a time.
        std::smatch seconds;
        std::regex_search(out, seconds, std::regex("completed in ([0-9.]+)"));
        best = std::min(best, std::stod(seconds[1]));
    }
    return best;
}

/// The most memory that a program held, which must succeed; its input from a file, its output dropped.
uint64_t PeakMemoryOfProgram(const Command& command, const Path& input = "/dev/null")
{
    // A process started from this one begins with this one's peak as its own, which grows with every
    // comparison of a run; started by `time`, it begins with that small program's.
    const TempFolder folder;
    const Path report = folder / "peak";
    // `time` writes the peak resident size, in KiB, to a file of its own, so it cannot mix with
    // what the program prints.
    Command timed{"time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), command.begin(), command.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptors 0 and 1 are replaced in the child; its error messages still reach our own
    // error output.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments;
    // The pointers lead into the strings of `timed`, which must stay unchanged until the process
    // is started. The null that follows them ends the list.
    for (const std::string& argument : timed)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t id = 0;
    const int failure = posix_spawnp(&id, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order of these tests matters: there is a process to wait for only if the start
    // succeeded, and `status` means something only after the wait. `time` passes on the exit code
    // of the program, so a failure of either ends up here.
    if (failure != 0 || waitpid(id, &status, 0) != id || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " failed");
    // The number ends in a newline, where `std::stoull` stops.
    const Bytes text = ReadFile(report);
    return std::stoull(std::string(text.begin(), text.end())) * KiB;
}

/// An image that `qemu-img convert` made of a disk of `size` that holds little, with one partition from 1 MiB
/// to its end.
Path MakeLargeVmdk(const Path& folder, uint64_t size)
{
    const Path raw = folder / "raw";
    // The sector count has to fit in 32 bits. For 2047 GiB it is 4,292,868,096, just below 2^32.
    WriteFile(raw, BootRecord({{0x07, kPartitionStart / 512,
                                static_cast<uint32_t>((size - kPartitionStart) / 512)}}));
    // The file grows by a hole, so a raw disk of terabytes takes hardly any space.
    std::filesystem::resize_file(raw, size);
    // One MiB at the start of the partition, in the middle and at the very end makes the image's
    // tables span the whole disk. The offset is also the seed, so the three pieces differ.
    for (const uint64_t offset : {kPartitionStart, size / 2, size - MiB})
        PatchFile(raw, offset, RandomBytes(MiB, offset));
    const Path image = folder / "large.vmdk";
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", raw, image});
    std::filesystem::remove(raw);
    return image;
}

// Keeps the raw disk, an open handle to it and the transfer buffer for all the image kinds of one
// comparison. Making the gigabyte of random data is slow, so it happens once, in the constructor,
// outside every measurement.
class DiskBench {
public:
    // The buffer is reserved before anything is measured, so it does not count towards the memory
    // of a fill. The `dd` with `count=0` copies nothing: it flushes the raw file and drops it from
    // the page cache, and `notrunc` keeps it from being emptied.
    DiskBench()
    {
        Must(memory_.Reserve(MiB));
        WriteFile(raw_, Mbr());
        for (uint64_t offset = kPartitionStart; offset < kDiskSize; offset += MiB)
            PatchFile(raw_, offset, RandomBytes(MiB, offset));
        // How a file came into the cache changes its speed by a third. So all come in alike: by being read.
        MustRun({"dd", "of=" + raw_.string(), "oflag=nocache", "conv=notrunc,fdatasync", "count=0"});
        Must(rawFile_.Open(raw_.u16string()));
    }

    void CompareReads(const DiskKind& kind)
    {
        const TempFolder folder;
        const Path image = folder / ("disk" + kind.extension);
        Convert(kind, image);
        const std::string name(kind.name);
        // Mounted once, outside the timed work, so these figures are for reads alone.
        const Volume volume = Mount<NDVModule::IDVModuleDiskImage>(image);
        const MutableByteView buffer = memory_.First(MiB);

        const double inOrder = BestSeconds([&] {
            for (uint64_t offset = 0; offset < kVolumeSize; offset += MiB)
                Must(volume->ReadSectors(offset, MiB, buffer.data(), nullptr));
        });
        // The same 1023 pieces as above, but the raw file also holds what precedes the partition,
        // so the offsets start 1 MiB later.
        const double plain = BestSeconds([&] {
            for (uint64_t offset = kPartitionStart; offset < kDiskSize; offset += MiB)
                Must(rawFile_.ReadExactAt(offset, buffer));
        });
        ReportSpeed(name + ": 1 MiB reads in order", inOrder, "a raw file", plain, 0.8);
        ReportSpeed(name + ": 1 MiB reads in order", inOrder, "`qemu-img bench -d 1`",
                    QemuBenchSeconds(image, kind, kVolumeSize / MiB, MiB, MiB), 1);

        // The stride is 32,436,224 bytes, so read 33 is at 1,070,395,392 and read 34 wraps around
        // to 30,138,368. The volume's size is a multiple of 4 KiB, so every offset stays aligned
        // and no read crosses the end. The stride and the volume share no factor beyond the page
        // size, so the 20,000 reads meet 20,000 different pages.
        const double scattered = BestSeconds([&] {
            for (uint64_t count = 0; count < kScatteredReads; ++count)
                Must(volume->ReadSectors(count * kStride % kVolumeSize, 4 * KiB, buffer.data(), nullptr));
        });
        ReportSpeed(name + ": scattered 4 KiB reads", scattered, "`qemu-img bench -d 1`",
                    QemuBenchSeconds(image, kind, kScatteredReads, 4 * KiB, kStride), 5);
    }

    void CompareFill(const DiskKind& kind)
    {
        const TempFolder folder;
        const Path theirs = folder / ("theirs" + kind.extension);
        Path image;
        // On the first call `image` is still an empty path, and there is nothing to remove. Later
        // calls replace an image that a fill has already written to, because a second fill would
        // find its blocks allocated.
        const auto makeEmpty = [&] {
            std::filesystem::remove(image);
            image = MakeDiskImage(folder.Get(), kind, Mbr(), kDiskSize);
        };
        // The mount begins and ends inside the timed work, so whatever the engine does when the
        // volume is released counts too. Reading the source counts as well, as it does for both
        // peers.
        const auto fill = [&] {
            const Volume volume = Mount<NDVModule::IDVModuleDiskImage>(image, WritingHost());
            for (uint64_t offset = 0; offset < kVolumeSize; offset += MiB) {
                Must(rawFile_.ReadExactAt(kPartitionStart + offset, memory_.First(MiB)));
                Must(WriteVolume(volume, offset, memory_.First(MiB)));
            }
        };

        const Path plain = folder / "plain";
        // `skip=1` passes over the 1 MiB before the partition, so `dd` copies the same 1023 MiB as
        // our fill.
        const auto copy = [&] {
            MustRun({"dd", "if=" + raw_.string(), "of=" + plain.string(), "bs=1M", "skip=1",
                     "count=" + std::to_string(kVolumeSize / MiB), "oflag=direct", "status=none"});
        };
        const auto removePlain = [&] { std::filesystem::remove(plain); };
        const auto convert = [&] { Convert(kind, theirs); };
        const auto removeTheirs = [&] { std::filesystem::remove(theirs); };

        // The disk is shared, and its speed drifts: the three take turns, so that each meets the same drift.
        double ours = std::numeric_limits<double>::max();
        double direct = ours;
        double qemu = ours;
        // Each call makes a single run, and the minimum is kept here. With three runs inside one
        // call, each contender would have its runs side by side instead of in turns.
        for (int round = 0; round < kFillRounds; ++round) {
            ours = std::min(ours, BestSeconds(fill, makeEmpty, 1));
            direct = std::min(direct, BestSeconds(copy, removePlain, 1));
            qemu = std::min(qemu, BestSeconds(convert, removeTheirs, 1));
        }
        removePlain();
        const std::string name(kind.name);
        ReportSpeed(name + ": fill 1 GiB", ours, "`dd bs=1M oflag=direct`", direct, 0.7);
        ReportSpeed(name + ": fill 1 GiB", ours, "`qemu-img convert -t none`", qemu, 1.5);
        // The last round left a filled image, so the memory of a fill needs an empty one again.
        makeEmpty();
        ReportBytes(name + ": memory of a fill", PeakMemoryOf(fill), "limit", 32 * MiB);

        // Writes that fill new blocks only in part merge them with what the disk held before, and that is
        // where the largest buffers are needed.
        makeEmpty();
        ReportBytes(name + ": memory of scattered 4 KiB writes", PeakMemoryOf([&] {
                        const Volume volume = Mount<NDVModule::IDVModuleDiskImage>(image, WritingHost());
                        const MutableByteView data = memory_.First(4 * KiB);
                        for (uint64_t count = 0; count < kScatteredWrites; ++count) {
                            // The lowest bit is set, so the byte is never zero, not even when the
                            // count passes 255: 256 gives 257, which is cut to 1. A block of zeros
                            // could be left out of a sparse image and would then measure nothing.
                            std::ranges::fill(data, static_cast<uint8_t>(count | 1));
                            Must(WriteVolume(volume, count * kStride % kVolumeSize, data));
                        }
                    }),
                    "limit", 32 * MiB);
    }

private:
    // `-t none` keeps the output out of the host's page cache, so a conversion that is timed pays
    // for the disk as our fill does.
    void Convert(const DiskKind& kind, const Path& image) const
    {
        MustRun({"qemu-img", "convert", "-t", "none", "-f", "raw", "-O", kind.qemuFormat, "-o",
                 kind.qemuOptions, raw_, image});
    }

    // The order of these members matters: `raw_` is built from `folder_`, and in destruction the
    // file is closed before the folder goes.
    TempFolder folder_;
    Path raw_ = folder_ / "raw";
    NPlatform::File rawFile_;
    AlignedBuffer memory_;
};

/// Each request is a process of its own, as from a shell: what an open costs counts.
COMPARISON(LargeSparseVmdk)
{
    const std::string tarvolo = BuildFolder() / "bin/tarvolo";
    const TempFolder folder;
    {
        const Path image = MakeLargeVmdk(folder.Get(), 2047 * GiB);
        const Command ours{tarvolo, "info", image};
        const Command theirs{"qemu-io", "-r", "-c", "read 0 512", image};
        ReportSpeed("SparseVmdk, 2 TiB: open for `info`", BestSeconds([&] { MustRun(ours); }, {}, 5),
                    "`qemu-io -r`", BestSeconds([&] { MustRun(theirs); }, {}, 5), 0.8);
        ReportBytes("SparseVmdk, 2 TiB: memory of `info`", PeakMemoryOfProgram(ours), "`qemu-io -r`",
                    PeakMemoryOfProgram(theirs));
        // Makes room before the second image is built in the same folder under the same name.
        std::filesystem::remove(image);
    }

    constexpr uint64_t kSize = 256 * GiB;
    constexpr int kWrites = 20;
    const Path image = MakeLargeVmdk(folder.Get(), kSize);
    const Path data = WriteFile(folder / "data", RandomBytes(4 * KiB));
    // Each into a grain of its own, far from the others.
    const auto offsetOf = [](int write) { return (write * 7919 * 3 * MiB + 4 * KiB) % (kSize - 2 * MiB); };
    // Runs on through both measurements, so no write returns to a place that an earlier one
    // filled: with three runs of 20, ours take 0 to 59 and the peer's 60 to 119. Write 12 comes to
    // 285,084 MiB, which wraps around to 22,942 MiB. Different numbers land at least 1 MiB apart.
    int write = 0;
    // The helper serves here for its input from a file, and the peak it returns is dropped. Its
    // `time` process is part of our figure.
    const double ours = BestSeconds([&] {
        for (int count = 0; count < kWrites; ++count)
            PeakMemoryOfProgram({tarvolo, "write", image, "--offset", std::to_string(offsetOf(write++))},
                                data);
    });
    const double theirs = BestSeconds([&] {
        for (int count = 0; count < kWrites; ++count) {
            // `qemu-io` addresses the whole disk, so the start of the partition is added.
            const uint64_t offset = kPartitionStart + offsetOf(write++);
            MustRun(
                {"qemu-io", "-c", "write -s " + data.string() + " " + std::to_string(offset) + " 4k", image});
        }
    });
    ReportSpeed("SparseVmdk, 256 GiB: scattered 4 KiB writes, each by one process", ours,
                "`qemu-io -c write`", theirs, 0.8);
}

COMPARISON(DiskReads)
{
    DiskBench bench;
    for (const DiskKind& kind : {kFixedVhd, kDynamicVhd, kDynamicVdi, kSparseVmdk})
        bench.CompareReads(kind);
}

COMPARISON(DiskFill)
{
    DiskBench bench;
    for (const DiskKind& kind : {kDynamicVhd, kDynamicVdi, kSparseVmdk})
        bench.CompareFill(kind);
}

} // namespace
} // namespace NBench
