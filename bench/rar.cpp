#include "comparison.h"

#include "support/rar_writer.h"

namespace NBench {
namespace {

void CompareTesting(std::string_view what, RarMethod method, size_t size)
{
    const TempFolder folder;
    const Path file = WriteRar(folder / "x.rar", {{"item", CompressibleBytes(size), method}}).front();

    const double ours = BestSeconds([&] { MustRun({BuildFolder() / "bin/tarvolo", "test", file}); });
    const double lsar = BestSeconds([&] { MustRun({"lsar", "-t", file}); });
    ReportSpeed(what, ours, "`lsar -t`", lsar, 1.0);
}

COMPARISON(Rar)
{
    CompareTesting("RAR: test 128 MiB of LZ blocks", RarMethod::Lz, 128 * MiB);
    CompareTesting("RAR: test 16 MiB of PPMd blocks", RarMethod::Ppm, 16 * MiB);
}

} // namespace
} // namespace NBench
