#include "comparison.h"

#include "support/rar5_writer.h"
#include "support/rar_writer.h"

namespace NBench {
namespace {

void CompareTesting(std::string_view what, const Path& file)
{
    MustRun({"lsar", "-t", file});
    const double ours = BestSeconds([&] { MustRun({BuildFolder() / "bin/tarvolo", "test", file}); });
    const double lsar = BestSeconds([&] { MustRun({"lsar", "-t", file}); });
    ReportSpeed(what, ours, "`lsar -t`", lsar, 1.0);
}

void CompareTesting(std::string_view what, RarMethod method, size_t size)
{
    const TempFolder folder;
    CompareTesting(what, WriteRar(folder / "x.rar", {{"item", CompressibleBytes(size), method}}).front());
}

COMPARISON(Rar)
{
    CompareTesting("RAR: test 128 MiB of LZ blocks", RarMethod::Lz, 128 * MiB);
    CompareTesting("RAR: test 16 MiB of PPMd blocks", RarMethod::Ppm, 16 * MiB);

    const TempFolder folder;
    CompareTesting("RAR 5: test 128 MiB of LZ blocks",
                   WriteRar5(folder / "x.rar", {{"item", CompressibleBytes(128 * MiB), true}}).front());
}

} // namespace
} // namespace NBench
