/*
 * Packs 512 MiB of real files into a QPA archive and compares time, size and memory with `zip -6`
 * or a fixed limit. It then mounts the result and measures random and sequential reads against
 * decoding the whole item. A second comparison looks at size alone, for data with a tiny
 * vocabulary.
 */
#include "comparison.h"
#include "support/qpa_archives.h"

#include <random>

using namespace NDVModule;

namespace NBench {
namespace {

constexpr uint64_t kItemSize = 512 * MiB;
constexpr uint32_t kReadSize = 4 * KiB;
constexpr int kReads = 2000;

/// Headers, programs and libraries that every machine which builds the engine has.
Bytes RealFiles(const Path& scratch)
{
    const std::string tar = "tar --create /usr/include /usr/lib/gcc /usr/bin /usr/lib/x86_64-linux-gnu";
    // `head` closes the pipe once it has enough, which stops `tar` early. The shell reports the
    // status of the last command only, so that does not count as a failure.
    MustRun({"sh", "-c", tar + " | head --bytes=" + std::to_string(kItemSize) + " > " + scratch.string()});
    Bytes data = ReadFile(scratch);
    // Should `tar` deliver less, zeros make up the rest, so the readers can rely on `kItemSize`.
    data.resize(kItemSize);
    return data;
}

struct DiscardingHost : ExtractHost {
    HRESULT GetStream(uint32_t, int32_t, IDVItemOutStream** out) noexcept override
    {
        *out = nullptr;
        // Success with a null stream: the extraction timed with this host has nowhere to write, so
        // disk output adds nothing to it.
        return S_OK;
    }
};

void ReadAtRandom(const ComPtr<IFileCacheBase>& reader)
{
    // The same seed each time makes repeated runs visit the same 2000 places.
    std::mt19937_64 random(1);
    for (int read = 0; read < kReads; ++read)
        ReadItem(reader, random() % (kItemSize - kReadSize), kReadSize);
}

void ReadInOrder(const ComPtr<IFileCacheBase>& reader)
{
    for (uint64_t offset = 0; offset < kItemSize; offset += 64 * KiB)
        ReadItem(reader, offset, 64 * KiB);
}

COMPARISON(Qpa)
{
    const TempFolder folder;
    const Path qpa = folder / "x.qpa";
    const Path zip = folder / "x.zip";
    const auto host = MakeObject<UpdateHost>(qpa);
    host->items.push_back({u"item", RealFiles(folder / "item")});
    // The same path served as scratch space above. Writing the final data there gives `zip`
    // exactly the bytes that the host hands to the QPA writer.
    WriteFile(folder / "item", host->items[0].data);

    // Used for speed, for memory and for the single-threaded run, each time with the same path. It
    // has to run before the size of the archive is taken, and before the archive is opened.
    const auto create = [&] { Must(TryCreate(u"qpa", host)); };
    const double zipped = BestSeconds(
        [&] {
            MustRun({"zip", "-6", zip, "item"}, {.folder = folder.Get()});
        },
        {}, 1);
    ReportSpeed("QPA: create at level 5, 512 MiB", BestSeconds(create, {}, 1), "`zip -6`", zipped, 1);
    ReportBytes("QPA: its size", file_size(qpa), "`zip -6`", file_size(zip));
    ReportBytes("QPA: memory to create it", PeakMemoryOf(create), "limit", 128 * MiB);
    // `create` holds the same host, so this changes what the next call does. The archive read
    // below is therefore the one written on one thread.
    host->multiThread = false;
    ReportSpeed("QPA: create it on one thread", BestSeconds(create, {}, 1), "`zip -6`", zipped, 1);

    const auto archive = As<IDVArchiveExtractToStream>(Browse(qpa));
    const double extracted =
        BestSeconds([&] { Must(archive->Test(nullptr, kAllItems, MakeObject<DiscardingHost>().Get())); });
    const auto mounted = Mount<IDVArchiveBase>(qpa);
    const auto reader = ReaderOf(mounted, "item");
    ReportBytes("QPA: memory to read it", PeakMemoryOf([&] { ReadInOrder(reader); }), "limit", 128 * MiB);
    // Divided by the count of reads, this is the time of a single read: 2000 reads in one second
    // count as 0.5 ms. It is set against decoding all 512 MiB.
    ReportSpeed("QPA: read 4 KiB at random", BestSeconds([&] { ReadAtRandom(reader); }) / kReads,
                "decoding the item", extracted, 100);
    ReportSpeed("QPA: read it in order, mounted", BestSeconds([&] { ReadInOrder(reader); }),
                "decoding the item", extracted, 0.5);
}

/// The worst case for independent chunks: each has to spell out the whole small vocabulary again.
COMPARISON(QpaOfWords)
{
    const TempFolder folder;
    const Tree tree{{"item", CompressibleBytes(32 * MiB)}};
    // `WriteTree` runs while the arguments are built, so the item is on disk before `zip` starts
    // in that folder.
    MustRun({"zip", "-6", "x.zip", "item"}, {.folder = WriteTree(folder.Get(), tree)});
    ReportBytes("QPA: size of 32 MiB made of 1024 words",
                file_size(MakeQpa(folder / "x.qpa", tree, {.level = 5})), "`zip -6`",
                file_size(folder / "x.zip"));
}

} // namespace
} // namespace NBench
