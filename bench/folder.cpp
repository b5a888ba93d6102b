/*
 * Times listing a tree of 100,000 empty files against `find`, which prints size and path too.
 */
#include "comparison.h"

namespace NBench {
namespace {

COMPARISON(Folder)
{
    const TempFolder folder;
    // Makes 100 folders of 1,000 files: number 12,345 lands in folder 12.
    for (int number = 0; number < 100'000; ++number)
        WriteFile(folder / std::to_string(number / 1000) / ("file-" + std::to_string(number)), "");

    const double ours = BestSeconds([&] { MustRun({BuildFolder() / "bin/tarvolo", "list", folder.Get()}); });
    const double find = BestSeconds([&] { MustRun({"find", folder.Get(), "-printf", "%s %p\\n"}); });
    ReportSpeed("Folder: list 100,000 files", ours, "`find -printf`", find, 0.5);
}

} // namespace
} // namespace NBench
