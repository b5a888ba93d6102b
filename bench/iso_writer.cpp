/*
 * Times the creation of ISO images, once against `genisoimage` on many folders of mixed files, and
 * once against itself to see how the time grows with the number of files in one folder.
 */
#include "comparison.h"

namespace NBench {
namespace {

// The image is removed before each run, so every run creates a new file.
double SecondsToCreate(const Path& iso, const Path& input)
{
    return BestSeconds(
        [&] {
            MustRun({BuildFolder() / "bin/tarvolo", "create", iso, input});
        },
        [&] { remove(iso); });
}

COMPARISON(IsoWriter)
{
    const TempFolder folder;
    const Path input = folder / "input";
    const Path iso = folder / "image.iso";
    // Sizes run from 0 to 99 * 328 = 32,472 bytes in each of 80 folders, 129,888,000 bytes in all.
    for (int number = 0; number < 8'000; ++number)
        WriteFile(input / std::to_string(number / 100) / ("file number " + std::to_string(number) + ".dat"),
                  RandomBytes(number % 100 * 328, number));

    const double peer = BestSeconds(
        [&] {
            MustRun({"genisoimage", "-quiet", "-J", "-o", iso, input});
        },
        [&] { remove(iso); });
    ReportSpeed("ISO: write 8,000 files (130 MB)", SecondsToCreate(iso, input), "`genisoimage -J`", peer,
                1.0);
}

COMPARISON(IsoWriterLargeFolder)
{
    const auto secondsFor = [](int count) {
        const TempFolder folder;
        for (int number = 0; number < count; ++number)
            WriteFile(folder / "input" / ("file number " + std::to_string(number) + ".dat"), "x");
        return SecondsToCreate(folder / "image.iso", folder / "input");
    };
    // Ten times the files may take up to twelve times as long, which leaves room for slightly more
    // than linear growth but not for quadratic.
    ReportSpeed("ISO: write 50,000 files in one folder", secondsFor(50'000), "12 times 5,000 files",
                12 * secondsFor(5'000), 1.0);
}

} // namespace
} // namespace NBench
