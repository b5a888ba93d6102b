#include "comparison.h"

#include <random>

using namespace NDVModule;

namespace NBench {
namespace {

constexpr uint64_t kItemSize = 512 * MiB;

void ReadInOrder(const ComPtr<IFileCacheBase>& reader)
{
    Bytes piece(128 * KiB);
    for (uint64_t offset = 0; offset < kItemSize; offset += piece.size())
        Must(reader->Read(offset, static_cast<uint32_t>(piece.size()), piece.data(), nullptr));
}

double SecondsOfRandomRead(const ComPtr<IFileCacheBase>& reader)
{
    constexpr int kReads = 2000;
    const auto readAll = [&] {
        std::mt19937_64 random(1);
        for (int read = 0; read < kReads; ++read)
            ReadItem(reader, random() % kItemSize, 4 * KiB);
    };
    return BestSeconds(readAll) / kReads;
}

enum class Indexed { No, Yes };

/// `command` makes the archive of the file "items/item".
void Compare(const std::string& name, const std::string& archiveName, const Command& command, Indexed indexed)
{
    const TempFolder folder;
    const Path archive = folder / archiveName;
    WriteFile(folder / "items/item", CompressibleBytes(kItemSize));
    MustRun(command, {.folder = folder.Get()});

    const auto mountAndRead = [&] { ReadInOrder(ReaderOf(Mount<IDVArchiveBase>(archive), "item")); };
    const double tested = BestSeconds([&] { MustRun({"7z", "t", archive}); });
    ReportSpeed(name + ": mount and read 512 MiB in order", BestSeconds(mountAndRead), "`7z t`", tested, 0.5);
    ReportBytes(name + ": memory for that", PeakMemoryOf(mountAndRead), "limit", 128 * MiB);
    if (indexed == Indexed::Yes) {
        const auto mounted = Mount<IDVArchiveBase>(archive);
        ReportSpeed(name + ": read 4 KiB at random", SecondsOfRandomRead(ReaderOf(mounted, "item")), "`7z t`",
                    tested, 100);
    }
}

COMPARISON(MountZip)
{
    Compare("ZIP, Deflate", "x.zip", {"zip", "-1j", "x.zip", "items/item"}, Indexed::No);
    Compare("ZIP, Deflate64", "x.zip", {"7z", "a", "-mx=1", "-mm=Deflate64", "x.zip", "./items/item"},
            Indexed::Yes);
}

COMPARISON(MountWim)
{
    Compare("WIM, XPRESS", "x.wim", {"wimcapture", "items", "x.wim", "--compress=XPRESS"}, Indexed::Yes);
    Compare("WIM, LZX", "x.wim", {"wimcapture", "items", "x.wim", "--compress=LZX:20"}, Indexed::Yes);
}

} // namespace
} // namespace NBench
