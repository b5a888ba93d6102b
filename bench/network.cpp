#include "comparison.h"
#include "support/discs.h"
#include "support/servers.h"

using namespace NDVModule;

namespace NBench {
namespace {

void ReadInOrder(const Drive& drive)
{
    constexpr uint32_t kRequestSize = 64 * KiB;
    Bytes buffer(kRequestSize);
    for (uint64_t offset = 0, size = DiscSize(drive); offset < size; offset += kRequestSize)
        Must(drive->Read(offset, kRequestSize, buffer.data(), nullptr));
}

COMPARISON(Network)
{
    const TempFolder folder;
    const Path image = WriteFile(folder / "disc.iso", RandomBytes(512 * MiB));
    PatchFile(image, 0, SomeIso());
    const FileServer server(ServerKind::Nginx, folder.Get());
    const std::string url = server.Url("disc.iso");

    Drive remote;
    const auto firstPass = [&] { ReadInOrder(remote = Mount<IDVModuleCDImage>(url)); };
    const double first = BestSeconds(firstPass, [&] { remote.Reset(); });
    const double curl = BestSeconds([&] { MustRun({"curl", "--fail", "--output", "/dev/null", url}); });
    ReportSpeed("HTTP: read 512 MiB in order", first, "`curl`", curl, 0.5);

    const Drive local = Mount<IDVModuleCDImage>(image);
    ReportSpeed("HTTP: read it again", BestSeconds([&] { ReadInOrder(remote); }), "a local image",
                BestSeconds([&] { ReadInOrder(local); }), 0.8);
}

} // namespace
} // namespace NBench
