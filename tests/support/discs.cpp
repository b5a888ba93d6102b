#include "support/discs.h"

#include "frame/endian.h"
#include "platform/text.h"
#include "support/data.h"
#include "support/programs.h"

#include <random>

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

template <class T>
void Put(Bytes& bytes, size_t offset, const T& value)
{
    std::ranges::copy(BytesOf(value), &bytes[offset]);
}

std::array<uint8_t, 3> TimeOf(uint32_t frames)
{
    return {static_cast<uint8_t>(frames / 75 / 60), static_cast<uint8_t>(frames / 75 % 60),
            static_cast<uint8_t>(frames % 75)};
}

std::string TwoDigits(size_t number)
{
    return (number < 10 ? "0" : "") + std::to_string(number);
}

std::string FileLine(std::string_view file)
{
    return "FILE \"" + std::string(file) + "\" WAVE\r\n";
}

std::string TrackLines(size_t index, std::string_view kind, uint32_t start)
{
    const auto [minute, second, frame] = TimeOf(start);
    return "  TRACK " + TwoDigits(index + 1) + " " + std::string(kind) + "\r\n    INDEX 01 " +
           TwoDigits(minute) + ":" + TwoDigits(second) + ":" + TwoDigits(frame) + "\r\n";
}

using ReadSectors = std::function<Bytes(uint64_t sector, uint32_t count)>;

testing::AssertionResult ReadsAs(const ReadSectors& read, ByteView expected, size_t sectorSize)
{
    const size_t total = expected.size() / sectorSize;
    std::vector<std::pair<size_t, size_t>> requests;
    for (size_t sector = 0, count = 1; sector < total; sector += count++)
        requests.emplace_back(sector, count);
    std::mt19937 random(1);
    for (int round = 0; round < 20; ++round)
        requests.emplace_back(random() % total, 1 + random() % 20);

    for (auto [sector, count] : requests) {
        count = std::min(count, total - sector);
        auto same = SameBytes(read(sector, count), expected.subspan(sector * sectorSize, count * sectorSize));
        if (!same)
            return same << ", in " << count << " sectors from " << sector;
    }
    return testing::AssertionSuccess();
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

Bytes MdsDescriptor(uint32_t sectorCount, const MdsOptions& options)
{
    constexpr size_t kSession = 88;
    constexpr size_t kBlocks = kSession + 24;
    constexpr size_t kBlockSize = 80;
    std::vector<std::pair<uint8_t, uint32_t>> points{{0xA0, 0}, {0xA1, 0}, {0xA2, sectorCount}};
    for (uint8_t number = 1; const uint32_t start : options.trackStarts)
        points.emplace_back(number++, start);
    const size_t nameBlock = kBlocks + points.size() * kBlockSize;

    Bytes bytes(nameBlock + 16);
    Put(bytes, 0, ToBytes("MEDIA DESCRIPTOR"));
    Put(bytes, 16, Bytes{1, options.minorVersion});
    Put(bytes, 20, Le16(1));
    Put(bytes, 80, Le32(kSession));
    Put(bytes, kSession, std::array<Le32, 2>{options.firstSector, sectorCount});
    bytes[kSession + 10] = points.size();
    Put(bytes, kSession + 14, Le16(options.trackStarts.size()));
    Put(bytes, kSession + 20, Le32(kBlocks));
    const uint8_t adrControl = options.mode % 8 == 1 ? 0x10 : 0x14;
    for (size_t block = kBlocks; const auto& [point, sector] : points) {
        Put(bytes, block, Bytes{options.mode, 0, adrControl, 0, point});
        Put(bytes, block + 9, TimeOf(sector + 150));
        Put(bytes, block + 16, Le16(options.storedSize));
        Put(bytes, block + 52, Le32(nameBlock));
        block += kBlockSize;
    }
    Put(bytes, nameBlock, Le32(bytes.size()));
    const std::string name = options.dataFile + '\0';
    options.minorVersion >= 5 ? Append(bytes, NPlatform::FromUtf8(name)) : Append(bytes, name);
    return bytes;
}

std::string CueSheet(std::string_view file, const std::vector<uint32_t>& trackStarts)
{
    std::string sheet = FileLine(file);
    for (size_t index = 0; index < trackStarts.size(); ++index)
        sheet += TrackLines(index, "AUDIO", trackStarts[index]);
    return trackStarts.empty() ? sheet + TrackLines(0, "MODE1/2352", 0) : sheet;
}

std::string CueSheetOfFiles(const std::vector<std::string>& files)
{
    std::string sheet;
    for (size_t index = 0; index < files.size(); ++index)
        sheet += FileLine(files[index]) + TrackLines(index, "AUDIO", 0);
    return sheet;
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

testing::AssertionResult ReadsAsData(const Drive& drive, ByteView expected)
{
    return ReadsAs(std::bind_front(ReadCooked, drive), expected, kCookedSectorSize);
}

testing::AssertionResult ReadsAsAudio(const Drive& drive, ByteView expected)
{
    return ReadsAs([&](uint64_t sector, uint32_t count) { return ReadRaw(drive, sector, count); }, expected,
                   kRawSectorSize);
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
