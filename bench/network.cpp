/*
 * Times reads of a 512 MiB disc image over HTTP and FTP. One pass mounts the image from a local
 * server and reads it through, against one `curl` download; a second pass over the same mount is
 * set against a mount of the local file. Scattered reads start a new process for each offset, for
 * `tarvolo` and `curl` alike.
 */
#include "comparison.h"
#include "support/discs.h"
#include "support/servers.h"

#include <random>

using namespace NDVModule;

namespace NBench {
namespace {

void ReadInOrder(const Drive& drive)
{
    // 512 MiB makes 8192 of these requests. Each asks for the full 64 KiB, whatever is left of the
    // disc.
    constexpr uint32_t kRequestSize = 64 * KiB;
    Bytes buffer(kRequestSize);
    for (uint64_t offset = 0, size = DiscSize(drive); offset < size; offset += kRequestSize)
        Must(drive->Read(offset, kRequestSize, buffer.data(), nullptr));
}

/// Offsets of whole sectors, each with a MiB behind it.
std::vector<uint64_t> ScatteredOffsets(uint64_t size, int count)
{
    // The fixed seed yields the same offsets on every run, so results can be compared.
    std::mt19937_64 random(1);
    std::vector<uint64_t> offsets;
    // The size must exceed one MiB: at exactly one the remainder divides by zero, and below that
    // the subtraction wraps. Dividing and multiplying rounds down, so with sectors of 2048 bytes
    // 5000 becomes 4096.
    for (int index = 0; index < count; ++index)
        offsets.push_back(random() % (size - MiB) / kCookedSectorSize * kCookedSectorSize);
    return offsets;
}

/// Each read by a program of its own, as a user would start it.
void ReadScattered(std::string_view protocol, const std::string& url, uint64_t size)
{
    constexpr int kReads = 40;
    const Path host = BuildFolder() / "bin/tarvolo";
    const std::vector<uint64_t> offsets = ScatteredOffsets(size, kReads);
    const auto ours = [&] {
        for (const uint64_t offset : offsets)
            MustRun({host, "read", url, "--offset", std::to_string(offset), "--length", "1M"});
    };
    const auto curl = [&] {
        // The end of an HTTP range is inclusive, hence the 1 taken off: offset 2048 gives
        // 2048-1050623, exactly 1 MiB.
        for (const uint64_t offset : offsets)
            MustRun({"curl", "--silent", "--fail", "--range",
                     std::to_string(offset) + "-" + std::to_string(offset + MiB - 1), url});
    };
    ReportSpeed(std::string(protocol) + ": 40 reads of 1 MiB at scattered offsets, each by `tarvolo read`",
                BestSeconds(ours), "`curl -r`", BestSeconds(curl), 0.5);
}

COMPARISON(Network)
{
    const TempFolder folder;
    const Path image = WriteFile(folder / "disc.iso", RandomBytes(512 * MiB));
    // Random bytes alone are no file system, so a small ISO is laid over the start to make the
    // image mountable.
    PatchFile(image, 0, SomeIso());
    const FileServer server(ServerKind::Nginx, folder.Get());
    const std::string url = server.Url("disc.iso");

    Drive remote;
    // Mounting happens inside the timed function and counts towards the result. The mount stays in
    // `remote`, which the second reading further down depends on.
    const auto firstPass = [&] { ReadInOrder(remote = Mount<IDVModuleCDImage>(url)); };
    const double first = BestSeconds(firstPass, [&] { remote.Reset(); });
    const double curl = BestSeconds([&] { MustRun({"curl", "--fail", "--output", "/dev/null", url}); });
    ReportSpeed("HTTP: read 512 MiB in order", first, "`curl`", curl, 0.5);
    ReadScattered("HTTP", url, 512 * MiB);

    const Drive local = Mount<IDVModuleCDImage>(image);
    ReportSpeed("HTTP: read it again", BestSeconds([&] { ReadInOrder(remote); }), "a local image",
                BestSeconds([&] { ReadInOrder(local); }), 0.8);

    const FileServer ftpServer(ServerKind::Vsftpd, folder.Get());
    ReadScattered("FTP", ftpServer.Url("disc.iso"), 512 * MiB);
}

} // namespace
} // namespace NBench
