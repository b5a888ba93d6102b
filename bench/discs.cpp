/*
 * Times reads of mounted disc images against a peer that handles the same content: plain file
 * reads for ISO, zlib alone for ISZ, and command line decoders for FLAC and WavPack. Each
 * comparison builds its image in a temporary folder, then sends one of two readers over the whole
 * disc, cooked in 64 KiB requests or raw by sector. Both readers mount the image anew on every
 * run, so the cost of opening it is part of our figure.
 */
#include "comparison.h"

#include "platform/file.h"
#include "support/audio.h"
#include "support/discs.h"
#include "support/isz_writer.h"

#include <zlib.h>

namespace NBench {
namespace {

using NDVModule::IDVModuleCDImage;

/// What a driver asks for at most.
constexpr uint32_t kRequestSize = 64 * KiB;

void ReadAllCooked(const Path& path)
{
    const Drive drive = Mount<IDVModuleCDImage>(path);
    Bytes buffer(kRequestSize);
    // The last request is cut to what remains, so a size that is no multiple of 64 KiB still ends
    // exactly at the disc's end.
    for (uint64_t offset = 0, size = DiscSize(drive); offset < size; offset += buffer.size())
        Must(drive->Read(offset, std::min(buffer.size(), size - offset), buffer.data(), nullptr));
}

/// Sector by sector, which is the hardest for a decoder.
void Play(const Path& path)
{
    const Drive drive = Mount<IDVModuleCDImage>(path);
    // The request goes in at the front of the buffer that receives the sector. The read overwrites
    // it, so the loop has to fill it in again each time.
    std::vector<RAW_READ_INFO> buffer(kRawSectorSize / sizeof(RAW_READ_INFO));
    for (int64_t sector = 0, count = DiscSize(drive) / kRawSectorSize; sector < count; ++sector) {
        // The offset counts cooked sectors although a raw one comes back: sector 10 is asked for
        // at 10 * 2048 = 20480, not at 23520.
        buffer[0] = {sector * kCookedSectorSize, 1, CDDA};
        Must(drive->RawRead(buffer.data(), kRawSectorSize, nullptr));
    }
}

COMPARISON(DiscIso)
{
    const TempFolder folder;
    const Path iso = WriteFile(folder / "disc.iso", IsoImage(RandomBytes(256 * MiB)));
    const double plain = BestSeconds([&] {
        NPlatform::File file;
        Must(file.Open(iso.u16string()));
        Bytes buffer(kRequestSize);
        // `done` starts at 1 only to enter the loop; a read that returns no bytes marks the end of
        // the file.
        for (size_t offset = 0, done = 1; done != 0; offset += done)
            Must(file.ReadAt(offset, buffer, done));
    });
    ReportSpeed("ISO: cooked reads of 64 KiB", BestSeconds([&] { ReadAllCooked(iso); }), "plain file reads",
                plain, 0.8);
}

COMPARISON(DiscIsz)
{
    const TempFolder folder;
    const Bytes iso = IsoImage(CompressibleBytes(64 * MiB));
    // A chunk is as large as a request, 64 KiB or 32 sectors, so one read needs one chunk, just as
    // one turn of the zlib loop does.
    const Path isz =
        WriteIsz(folder / "disc.isz", iso, {.sectorsPerChunk = kRequestSize / kCookedSectorSize});
    std::vector<Bytes> chunks;
    for (size_t offset = 0; offset < iso.size(); offset += kRequestSize) {
        const Bytes chunk = Slice(iso, offset, kRequestSize);
        uLongf size = compressBound(chunk.size());
        compress(chunks.emplace_back(size).data(), &size, chunk.data(), chunk.size());
    }
    const double zlib = BestSeconds([&] {
        Bytes buffer(kRequestSize);
        for (const Bytes& chunk : chunks) {
            uLongf size = buffer.size();
            uncompress(buffer.data(), &size, chunk.data(), chunk.size());
        }
    });
    ReportSpeed("ISZ: cooked reads of 64 KiB", BestSeconds([&] { ReadAllCooked(isz); }), "zlib alone", zlib,
                0.8);
}

COMPARISON(DiscAudio)
{
    const TempFolder folder;
    const Bytes wav = WavFile(Tones(5 * 60 * 44'100));
    WriteFile(folder / "disc.cue", CueSheet("disc.wav", {0}));

    const Path flac = WriteAudio(folder / "disc.flac", wav);
    ReportSpeed("FLAC: play five minutes", BestSeconds([&] { Play(flac); }), "`flac -d`", BestSeconds([&] {
                    // The path arrives as `$0`, outside the script's text, so the shell does not
                    // split or expand it.
                    MustRun({"sh", "-c", "flac -dcs \"$0\" >/dev/null", flac});
                }),
                0.8);

    const Path wavpack = WriteAudio(folder / "disc.wv", wav);
    ReportSpeed("WavPack: play five minutes", BestSeconds([&] { Play(wavpack); }), "`wvunpack`",
                BestSeconds([&] {
                    MustRun({"sh", "-c", "wvunpack -q \"$0\" -o - >/dev/null", wavpack});
                }),
                0.8);
}

} // namespace
} // namespace NBench
