#include "support/discs.h"

#include "frame/endian.h"
#include "support/checks.h"
#include "support/data.h"
#include "support/programs.h"

namespace NTest {
namespace {

constexpr uint8_t kUntouched = 0xCC;

void AppendRawHeader(Bytes& bytes, size_t sector, uint8_t mode)
{
    const auto bcd = [](size_t value) { return static_cast<uint8_t>(value / 10 * 16 + value % 10); };
    const size_t frames = sector + 150;
    bytes.push_back(0);
    bytes.insert(bytes.end(), 10, 0xFF);
    bytes.insert(bytes.end(), {0, bcd(frames / 75 / 60), bcd(frames / 75 % 60), bcd(frames % 75), mode});
}

void AppendNrgOffset(Bytes& bytes, uint64_t offset, const NrgOptions& options)
{
    options.oldForm ? Append(bytes, Be32(offset)) : Append(bytes, Be64(offset));
}

void AppendNrgChunk(Bytes& bytes, std::string_view id, const Bytes& body)
{
    Append(bytes, id);
    Append(bytes, Be32(body.size()));
    Append(bytes, body);
}

Bytes DaoChunkBody(uint64_t dataEnd, const NrgOptions& options)
{
    const size_t count = options.trackStarts.size();
    const auto startOf = [&](size_t track) {
        return track < count ? (options.pregapSectors + options.trackStarts[track]) * options.storedSize
                             : dataEnd;
    };
    Bytes body(20);
    body.insert(body.end(), {1, static_cast<uint8_t>(count)});
    for (size_t track = 0; track < count; ++track) {
        Append(body, Bytes(12));
        Append(body, Be16(options.storedSize));
        body.insert(body.end(), {options.mode, 0, 0, 1});
        for (const uint64_t offset : {track == 0 ? 0 : startOf(track), startOf(track), startOf(track + 1)})
            AppendNrgOffset(body, offset, options);
    }
    return body;
}

HRESULT KeepReported(HRESULT status, Bytes& buffer, uint32_t reported, Bytes* out)
{
    buffer.resize(reported);
    if (out)
        *out = std::move(buffer);
    return status;
}

} // namespace

Bytes IsoImage(ByteView contents)
{
    const TempFolder folder;
    MustRun({"genisoimage", "-no-pad", "-o", folder / "disc.iso", WriteFile(folder / "file", contents)});
    return ReadFile(folder / "disc.iso");
}

const Bytes& SomeIso()
{
    static const Bytes iso = IsoImage(CompressibleBytes(250'000));
    return iso;
}

Bytes StoredSectors(ByteView iso, uint32_t storedSize, uint32_t userDataOffset)
{
    constexpr uint8_t kFiller = 0xEE;
    Bytes stored;
    for (size_t sector = 0; sector < iso.size() / kCookedSectorSize; ++sector) {
        const size_t start = stored.size();
        if (storedSize >= kRawSectorSize)
            AppendRawHeader(stored, sector, userDataOffset == 16 ? 1 : 2);
        stored.resize(start + userDataOffset, kFiller);
        Append(stored, iso.subspan(sector * kCookedSectorSize, kCookedSectorSize));
        stored.resize(start + storedSize, kFiller);
    }
    return stored;
}

Bytes NrgImage(ByteView storedSectors, const NrgOptions& options)
{
    Bytes image(options.pregapSectors * options.storedSize);
    Append(image, storedSectors);
    const uint64_t dataEnd = image.size();
    AppendNrgChunk(image, options.oldForm ? "CUES" : "CUEX", Bytes(32));
    if (!options.trackStarts.empty())
        AppendNrgChunk(image, options.oldForm ? "DAOI" : "DAOX", DaoChunkBody(dataEnd, options));
    AppendNrgChunk(image, "SINF", Bytes(4));
    AppendNrgChunk(image, "END!", {});
    Append(image, ToBytes(options.oldForm ? "NERO" : "NER5"));
    AppendNrgOffset(image, dataEnd, options);
    return image;
}

uint64_t DiscSize(const Drive& drive)
{
    uint64_t size = 0;
    Must(drive->GetLengthInfo(&size, sizeof size));
    return size;
}

HRESULT TryReadCooked(const Drive& drive, uint64_t sector, uint32_t count, Bytes* out)
{
    Bytes buffer(count * kCookedSectorSize + 1, kUntouched);
    uint32_t done = 0;
    const HRESULT status = drive->Read(sector * kCookedSectorSize, buffer.size() - 1, buffer.data(), &done);
    return KeepReported(status, buffer, done, out);
}

HRESULT TryReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode, Bytes* out)
{
    Bytes buffer;
    Append(buffer, RAW_READ_INFO{static_cast<int64_t>(sector * kCookedSectorSize), count, mode});
    buffer.resize(std::max<size_t>(buffer.size(), count * kRawSectorSize), kUntouched);
    uint32_t done = 0;
    const HRESULT status =
        drive->RawRead(reinterpret_cast<RAW_READ_INFO*>(buffer.data()), buffer.size(), &done);
    return KeepReported(status, buffer, done, out);
}

Bytes ReadCooked(const Drive& drive, uint64_t sector, uint32_t count)
{
    Bytes data;
    Must(TryReadCooked(drive, sector, count, &data));
    return data;
}

Bytes ReadRaw(const Drive& drive, uint64_t sector, uint32_t count, TRACK_MODE_TYPE mode)
{
    Bytes data;
    Must(TryReadRaw(drive, sector, count, mode, &data));
    return data;
}

std::vector<uint32_t> TrackStarts(const Drive& drive)
{
    CDROM_TOC toc{};
    Must(drive->GetToc(&toc, sizeof toc));
    std::vector<uint32_t> starts;
    for (const TRACK_DATA& entry : std::span(toc.TrackData).first(toc.LastTrack + 1)) {
        if (entry.Address != decltype(entry.Address){})
            starts.push_back((entry.Address[1] * 60 + entry.Address[2]) * 75 + entry.Address[3] - 150);
    }
    return starts;
}

} // namespace NTest
