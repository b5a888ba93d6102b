#include "comparison.h"

#include <thread>

namespace NBench {
namespace {

namespace fs = std::filesystem;

std::string Tarvolo()
{
    return BuildFolder() / "bin/tarvolo";
}

Path WriteItems(const Path& folder, int count, size_t size)
{
    for (int number = 0; number < count; ++number)
        WriteFile(folder / std::to_string(number / 1000) / std::to_string(number),
                  CompressibleBytes(size, number));
    return folder;
}

/// Removes it, and returns once nothing is left for the system to write back.
void RemoveAndSettle(const Path& path)
{
    fs::remove_all(path);
    MustRun({"sync"});
}

void CompareZipTest(std::string_view what, int count, size_t size)
{
    const TempFolder folder;
    const Path zip = folder / "a.zip";
    MustRun({"zip", "-qr", "-1", zip, "."}, {WriteItems(folder / "items", count, size)});

    const double ours = BestSeconds([&] { MustRun({Tarvolo(), "test", zip}); });
    const double unzip = BestSeconds([&] { MustRun({"unzip", "-tq", zip}); });
    ReportSpeed(what, ours, "`unzip -t`", unzip, 1);
}

COMPARISON(ZipTest)
{
    CompareZipTest("ZIP: test 256 MiB in 8 items", 8, 32 * MiB);
    CompareZipTest("ZIP: test 30,000 items of 4 KiB", 30'000, 4 * KiB);
}

COMPARISON(SevenZip)
{
    constexpr double kTarget = 1 / 1.15;
    const TempFolder folder;
    const Path items = WriteItems(folder / "items", 256, 256 * KiB);
    const Path archive = folder / "a.7z";
    const Path out = folder / "out";

    // Each run starts with nothing waiting to be written back: else the first to run pays for what the step
    // before it left in the page cache, and looks slower.
    const auto create = [&](const Command& command) {
        return BestSeconds([&] { MustRun(command); }, [&] { RemoveAndSettle(archive); }, 2);
    };
    // The engine's preset for that level, and as many threads as the host asks for.
    const std::string threads = "-mmt=" + std::to_string(std::min(std::thread::hardware_concurrency(), 8u));
    const double theirCreation =
        create({"7z", "a", "-mx=3", "-md=20", "-mfb=32", "-ms=on", threads, archive, items});
    const double ourCreation = create({Tarvolo(), "create", archive, items, "--level", "3", "--solid"});
    ReportSpeed("7z: create, 64 MiB solid at level 3", ourCreation, "`7z a`", theirCreation, kTarget);

    const auto extract = [&](const Command& command) {
        return BestSeconds([&] { MustRun(command); }, [&] { RemoveAndSettle(out); });
    };
    const double ourExtraction = extract({Tarvolo(), "extract", archive, out});
    const double theirExtraction = extract({"7z", "x", "-o" + out.string(), archive});
    ReportSpeed("7z: extract that archive", ourExtraction, "`7z x`", theirExtraction, kTarget);
}

} // namespace
} // namespace NBench
