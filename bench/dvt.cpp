/*
 * Measures three costs of the virtual disks: encryption against the same image without it,
 * creating a formatted image against `mkntfs`, and the memory of a RAM disk against its budget.
 * Data is written from and read into aligned buffers that are made before the clock starts. The
 * encrypted and plain disks stay mounted throughout, while each RAM disk run mounts one of its
 * own.
 */
#include "comparison.h"
#include "diskimage/ramdisk/chunk_store.h"
#include "support/dvt_images.h"

using namespace NDVModule;

namespace NBench {
namespace {

/// Aligned, as a disk driver's is, so that no transfer needs a copy.
AlignedBuffer RandomBuffer(size_t size)
{
    AlignedBuffer buffer;
    Must(buffer.Reserve(size));
    std::ranges::copy(RandomBytes(size), buffer.First(size).begin());
    return buffer;
}

// Every write is a whole `data`, so the size of the volume has to be a multiple of it.
void Fill(const ComPtr<IDVModuleDiskImage>& disk, ByteView data)
{
    for (uint64_t offset = 0; offset < VolumeSize(disk); offset += data.size())
        Must(WriteVolume(disk, offset, data));
}

COMPARISON(DvtEncryptedRead)
{
    const TempFolder folder;
    const AlignedBuffer buffer = RandomBuffer(1 * MiB);
    // Creates, mounts and fills an image, and returns it still mounted, so later timings contain
    // neither mount nor key setup. The host offers the password for both images; it has to match
    // the one that the encrypted image is created with.
    const auto filledImage = [&](const Path& path, std::optional<String> password) {
        Must(TryCreate(u"DVT", DvtCreator(path, 512 * MiB, kFsOther, std::move(password))));
        const auto disk = Mount<IDVModuleDiskImage>(path, HostWithPassword("secret"));
        Fill(disk, buffer.First(1 * MiB));
        return disk;
    };
    const auto plain = filledImage(folder / "plain.dvt", {});
    const auto encrypted = filledImage(folder / "encrypted.dvt", u"secret");

    // The smaller size makes 8192 requests of the same 512 MiB instead of 512, which shows what
    // each request adds.
    for (const uint32_t size : {1 * MiB, 64 * KiB}) {
        const auto secondsToRead = [&](const ComPtr<IDVModuleDiskImage>& disk) {
            const auto read = [&] {
                for (uint64_t offset = 0; offset < VolumeSize(disk); offset += size)
                    Must(disk->ReadSectors(offset, size, buffer.First(size).data(), nullptr));
            };
            // A single run, since the repeats come from the turns below.
            return BestSeconds(read, {}, /*runs=*/1);
        };
        // In turns, because the disk's own speed wanders by more than the cipher costs.
        std::vector<double> ours, peer;
        for (int turn = 0; turn < 5; ++turn) {
            ours.push_back(secondsToRead(encrypted));
            peer.push_back(secondsToRead(plain));
        }
        ReportSpeed("DVT: read 512 MiB encrypted, " + std::to_string(size / KiB) + " KiB at a time",
                    std::ranges::min(ours), "unencrypted", std::ranges::min(peer), 0.7);
    }
}

COMPARISON(DvtCreate)
{
    const TempFolder folder;
    const Path path = folder / "disk.dvt";
    const auto removeFile = [&] { std::filesystem::remove(path); };
    // `mkntfs` formats a file that already exists at its full size, so that file is made anew
    // before each run, untimed and as a hole. Our side creates its own and only needs the old one
    // gone.
    const auto makeSparseFile = [&] {
        removeFile();
        std::filesystem::resize_file(WriteFile(path, ""), 32 * GiB);
    };
    const double ours = BestSeconds(
        [&] {
            MustRun({BuildFolder() / "bin/tarvolo", "create", path, "--size", "32G", "--fs", "ntfs"});
        },
        removeFile);
    const double mkntfs = BestSeconds([&] { MustRun({"mkntfs", "-Q", "-F", "-q", path}); }, makeSparseFile);
    ReportSpeed("DVT: create a 32 GiB NTFS image", ours, "`mkntfs -Q`", mkntfs, 1.0);
}

COMPARISON(RamDisk)
{
    const auto host = MakeObject<MountHost>();
    host->ramDiskSize = 32 * GiB;
    host->ramDiskMemory = 256 * MiB;
    const AlignedBuffer buffer = RandomBuffer(1 * MiB);
    // Writes 512 MiB against a budget of 256 MiB, so the limit is reached halfway. The disk is
    // released at the end, and the next run starts with an empty one.
    const auto writeTwiceTheBudget = [&] {
        const auto disk = Mount<IDVModuleDiskImage>("", host);
        for (uint64_t offset = 0; offset < 2 * host->ramDiskMemory; offset += 1 * MiB)
            Must(WriteVolume(disk, offset, buffer.First(1 * MiB)));
    };

    // A place in memory and a slot for each chunk; the list of pages, twice over while it grows.
    const uint64_t tables = host->ramDiskSize / NRAM::kChunkSize * (sizeof(void*) + sizeof(uint32_t)) +
                            host->ramDiskMemory / MiB * 2 * sizeof(NPlatform::Pages);
    // The first run also brings the engine's code into memory.
    writeTwiceTheBudget();
    ReportBytes("RAM disk: memory with 512 MiB written to 32 GiB", PeakMemoryOf(writeTwiceTheBudget),
                "budget and tables", host->ramDiskMemory + tables);
}

} // namespace
} // namespace NBench
