/*
 * Times `tarvolo test` against `lsar -t` on archives generated on the spot. They cover LZ and PPMd
 * blocks, a solid RAR 5 with hard links to a large item, and 400,000 tiny items. For the tiny
 * ones, an archive with hard links is also compared with one that stores the same contents without
 * links.
 */
#include "comparison.h"

#include "support/rar5_writer.h"
#include "support/rar_writer.h"

namespace NBench {
namespace {

void CompareTesting(std::string_view what, const Path& file)
{
    // An untimed run first. It shows that `lsar` accepts the generated archive, and it has read
    // the file once before either timing begins, so neither program alone pays for a cold cache.
    MustRun({"lsar", "-t", file});
    const double ours = BestSeconds([&] { MustRun({BuildFolder() / "bin/tarvolo", "test", file}); });
    const double lsar = BestSeconds([&] { MustRun({"lsar", "-t", file}); });
    ReportSpeed(what, ours, "`lsar -t`", lsar, 1.0);
}

/// 400,000 small stored items; with links, every tenth is a hard link to the item before it.
std::vector<Rar5Item> ManyItems(bool links)
{
    std::vector<Rar5Item> items;
    constexpr size_t kItems = 400'000;
    items.reserve(kItems);
    for (size_t index = 0; index < kItems; ++index) {
        // A thousand items share a folder: index 2345 becomes d2/f2345.
        const std::string name = "d" + std::to_string(index / 1000) + "/f" + std::to_string(index);
        // Indexes 9, 19, 29 and so on become links, 40,000 in all. The item before, such as 8 for
        // 9, is never a link itself, so no link points to another. `items.back()` is still that
        // item here, since the new one has not been added yet.
        if (links && index % 10 == 9)
            items.push_back({.name = name, .link = std::pair{4, items.back().name}, .statedSize = 16});
        else
            items.push_back({.name = name, .data = CompressibleBytes(16, index / 10)});
        // Without links, the tenth item carries a copy of the data that a link would have pointed
        // to, so both archives unpack to the same contents.
        if (!links && index % 10 == 9)
            items.back().data = items[index - 1].data;
    }
    return items;
}

/// Items of a solid stream, the last of 100 MiB, and four hard links to that one, whose bytes are more than
/// are kept in memory.
std::vector<Rar5Item> LinksToALargeItem()
{
    std::vector<Rar5Item> items;
    // Eight items of 1 MiB come before the large one in the solid stream, each made with its own
    // index.
    for (int index = 0; index < 8; ++index)
        items.push_back(
            {.name = "small" + std::to_string(index), .data = RandomBytes(MiB, index), .compressed = true});
    items.push_back({.name = "large", .data = CompressibleBytes(100 * MiB), .compressed = true});
    // The links carry no data of their own, only the name of their target and its size. Together
    // they stand for another 400 MiB of contents.
    for (int index = 0; index < 4; ++index)
        items.push_back(
            {.name = "link" + std::to_string(index), .link = std::pair{4, "large"}, .statedSize = 100 * MiB});
    return items;
}

// Writes a one-item archive and passes it to the overload above. The folder is a local, so the
// archive exists until that comparison has returned.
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

    CompareTesting("RAR 5: test a solid 100 MiB item and four hard links to it",
                   WriteRar5(folder / "large-links.rar", LinksToALargeItem(), {.solid = true}).front());

    const Path plain = WriteRar5(folder / "plain.rar", ManyItems(false)).front();
    const Path links = WriteRar5(folder / "links.rar", ManyItems(true)).front();
    const auto test = [&](const Path& file) {
        return BestSeconds([&] { MustRun({BuildFolder() / "bin/tarvolo", "test", file}); }, {}, 2);
    };
    // Measured once and used in both reports below, first against the archive without links, then
    // against `lsar`.
    const double withLinks = test(links);
    ReportSpeed("RAR 5: test 400,000 stored items, 40,000 of them hard links", withLinks,
                "the same items, none a link", test(plain), 1 / 1.2);
    ReportSpeed("RAR 5: test 400,000 stored items, 40,000 of them hard links", withLinks, "`lsar -t`",
                BestSeconds(
                    [&] {
                        MustRun({"lsar", "-t", links});
                    },
                    {}, 1),
                1.0);
}

} // namespace
} // namespace NBench
