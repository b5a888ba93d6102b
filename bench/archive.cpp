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

constexpr int kManyItems = 200'000;

/// 1,000 items to a folder, and every folder `depth` folders deep: below `depth - 1` folders one in another.
Path WriteManyItems(const Path& folder, int depth)
{
    Path deepest = folder;
    for (int level = 1; level < depth; ++level)
        deepest /= "d";
    for (int number = 0; number < kManyItems; ++number)
        WriteFile(deepest / std::to_string(number / 1000) / std::to_string(number),
                  CompressibleBytes(100, number));
    return folder;
}

COMPARISON(ZipManyItems)
{
    const TempFolder folder;
    const Path zip = folder / "a.zip";
    const Path items = WriteManyItems(folder / "items", 1);
    MustRun({"zip", "-qr", "-1", zip, "."}, {items});
    fs::remove_all(items);

    const double ourRead = BestSeconds([&] { MustRun({Tarvolo(), "read", zip, "--item", "150/150000"}); });
    const double unzipRead = BestSeconds([&] { MustRun({"unzip", "-p", zip, "150/150000"}); });
    ReportSpeed("ZIP: mount and read one of 200,000 items", ourRead, "`unzip -p`", unzipRead, 0.05);

    const double ourList = BestSeconds([&] { MustRun({Tarvolo(), "list", zip}); });
    const double unzipList = BestSeconds([&] { MustRun({"unzip", "-l", zip}); });
    ReportSpeed("ZIP: list 200,000 items", ourList, "`unzip -l`", unzipList, 0.5);

    const double ourTest = BestSeconds([&] { MustRun({Tarvolo(), "test", zip}); });
    const double unzipTest = BestSeconds([&] { MustRun({"unzip", "-tq", zip}); });
    ReportSpeed("ZIP: test 200,000 items", ourTest, "`unzip -t`", unzipTest, 0.5);

    // Each side adds one file to a copy of its own.
    const Path copy = folder / "b.zip";
    WriteFile(folder / "added", ToBytes("added"));
    const auto update = [&](const Command& command) {
        return BestSeconds([&] { MustRun(command, {folder.Get()}); },
                           [&] {
                               fs::copy_file(zip, copy, fs::copy_options::overwrite_existing);
                               MustRun({"sync"});
                           });
    };
    const double ourUpdate = update({Tarvolo(), "update", copy, "--add", "added"});
    const double zipUpdate = update({"zip", "-q", copy, "added"});
    ReportSpeed("ZIP: add a file to 200,000 items", ourUpdate, "`zip`", zipUpdate, 0.5);
}

/// The same items at each depth: their 200 folders are moved below more and more folders. Each run writes
/// into a folder of its own, and starts with nothing left to write back; the folders are removed only at the
/// end, as this file system takes longer to remove small files than to write them.
COMPARISON(ZipExtractManyItems)
{
    const TempFolder folder;
    const Path items = WriteManyItems(folder / "items", 1);
    Path deepest = items;
    int depth = 1;
    int runs = 0;
    for (const int nextDepth : {1, 30, 1000}) {
        const Path before = deepest;
        for (; depth < nextDepth; ++depth)
            deepest /= "d";
        fs::create_directories(deepest);
        for (int each = 0; before != deepest && each < kManyItems / 1000; ++each)
            fs::rename(before / std::to_string(each), deepest / std::to_string(each));
        const Path zip = folder / ("depth" + std::to_string(depth) + ".zip");
        MustRun({"zip", "-qr", "-1", zip, "."}, {items});

        const auto extract = [&](const std::function<Command(const Path&)>& command) {
            Path out;
            return BestSeconds([&] { MustRun(command(out)); },
                               [&] {
                                   out = folder / ("out" + std::to_string(++runs));
                                   fs::create_directory(out);
                                   MustRun({"sync"});
                               },
                               depth < 1000 ? 2 : 1);
        };
        const double ours = extract([&](const Path& out) -> Command {
            return {Tarvolo(), "extract", zip, out};
        });
        const double bsdtar = extract([&](const Path& out) -> Command {
            return {"bsdtar", "-xf", zip, "-C", out};
        });
        ReportSpeed("ZIP: extract 200,000 items of 100 bytes, " + std::to_string(depth) +
                        (depth == 1 ? " folder deep" : " folders deep"),
                    ours, "`bsdtar -x`", bsdtar, 0.8);
    }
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
