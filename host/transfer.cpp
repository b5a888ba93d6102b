// The commands that move bytes: read and write. The user may name any offset; the engine takes whole sectors.

#include "commands.h"
#include "items.h"
#include "opening.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_system.h"

#include <algorithm>
#include <functional>

using namespace NDVModule;

namespace NHost {
namespace {

constexpr uint32_t kTransferSize = 1 * MiB;
constexpr StringView kNoCookedSectors = u"An audio disc has no cooked sectors; use --raw.";

/// A volume, disc or item: bytes that are read in whole units.
struct Source {
    uint64_t size;
    uint32_t unit;
    /// Answers how many bytes it has read.
    std::function<uint32_t(uint64_t offset, uint32_t size, void* buffer)> read;
};

uint64_t WholeUnits(uint64_t size, uint32_t unit)
{
    return (size + unit - 1) / unit * unit;
}

Source VolumeOf(Context& context, IDVModuleDiskImage& disk)
{
    uint64_t volumeSize = 0;
    context.Check(disk.GetSize(&volumeSize, sizeof volumeSize));
    return {volumeSize, kDiskSectorSize, [&](uint64_t offset, uint32_t size, void* buffer) {
                uint32_t done = 0;
                context.Check(disk.ReadSectors(offset, size, buffer, &done));
                return done;
            }};
}

uint64_t SectorCountOf(Context& context, IDVModuleCDImage& disc)
{
    DISK_GEOMETRY_EX geometry{};
    context.Check(disc.GetDriveGeometryEx(&geometry, sizeof geometry));
    return geometry.DiskSize / geometry.Geometry.BytesPerSector;
}

/// Whether every track holds sound. A container may list a data track as audio, but a sector of data begins
/// with a pattern that sound does not.
bool HoldsOnlySound(Context& context, IDVModuleCDImage& disc)
{
    CDROM_TOC toc{};
    context.Check(disc.GetToc(&toc, sizeof toc));
    for (const TRACK_DATA& track : toc.TrackData) {
        if (track.TrackNumber == 0 || track.TrackNumber == TRACK_DATA::kLeadOut)
            break;
        if (track.Control & TRACK_DATA::kDataTrack)
            return false;
    }

    constexpr std::array<uint8_t, 12> kDataSync{0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::vector<uint8_t> sector(kRawSectorSize);
    uint32_t done = 0;
    auto* request = new (sector.data()) RAW_READ_INFO{0, 1, CDDA};
    return Succeeded(disc.RawRead(request, kRawSectorSize, &done)) && done == kRawSectorSize &&
           !std::equal(kDataSync.begin(), kDataSync.end(), sector.begin());
}

Source CookedSectorsOf(Context& context, IDVModuleCDImage& disc)
{
    if (HoldsOnlySound(context, disc))
        throw Failure{context.options.subject, E_NOTIMPL, String(kNoCookedSectors)};
    const auto read = [&](uint64_t offset, uint32_t size, void* buffer) {
        constexpr uint32_t kUntouched = ~uint32_t{0};
        uint32_t done = kUntouched;
        context.Check(disc.Read(offset, size, buffer, &done));
        if (done == kUntouched)
            throw Failure{context.options.subject, E_NOTIMPL, String(kNoCookedSectors)};
        return done;
    };
    return {SectorCountOf(context, disc) * kCookedSectorSize, kCookedSectorSize, read};
}

Source RawSectorsOf(Context& context, IDVModuleCDImage& disc)
{
    CDROM_TOC toc{};
    context.Check(disc.GetToc(&toc, sizeof toc));
    const bool listedAsAudio = !(toc.TrackData[0].Control & TRACK_DATA::kDataTrack);

    const auto read = [&, listedAsAudio](uint64_t offset, uint32_t size, void* buffer) {
        uint32_t done = 0;
        const auto readAs = [&](TRACK_MODE_TYPE mode) {
            const auto sector = static_cast<int64_t>(offset / kRawSectorSize);
            auto* request =
                new (buffer) RAW_READ_INFO{sector * kCookedSectorSize, size / kRawSectorSize, mode};
            return disc.RawRead(request, size, &done);
        };
        // Some containers list a data track as audio.
        const HRESULT asAudio = listedAsAudio ? readAs(CDDA) : E_FAIL;
        context.Check(asAudio == E_FAIL ? readAs(YellowMode2) : asAudio);
        return done;
    };
    return {SectorCountOf(context, disc) * kRawSectorSize, kRawSectorSize, read};
}

Source ItemOf(Context& context, const ComPtr<IDVArchiveBase>& archive, StringView path)
{
    const std::vector<Item> items = ItemsOf(context, *archive);
    const auto item =
        std::ranges::find(items, TidyPath(path), [](const Item& each) { return TidyPath(each.path); });
    if (item == items.end())
        throw NoSuchItem(path);
    if (item->isFolder)
        throw Failure{String(path), E_INVALIDARG, u"The item is a folder."};

    ComPtr<IFileCacheBase> reader;
    context.Check(As<IDVModuleDynamicExtract>(context, archive)->CreateFileCache(item->index, reader.Put()));
    const NamedItem named = NamedItemOf(*archive, item->index);
    Source source{item->size, 1,
                  [&context, reader, named, path = item->path](uint64_t offset, uint32_t size, void* buffer) {
                      uint32_t done = 0;
                      const HRESULT status = reader->Read(offset, size, buffer, &done);
                      if (status == StatusOf(SystemError::FileNotFound) && !named.target.empty())
                          throw LinkWithoutTarget(path, status, named);
                      context.Check(status);
                      return done;
                  }};
    // An empty item is read all the same, for the engine to say whether it is sound.
    if (item->size == 0) {
        char none = 0;
        source.read(0, 1, &none);
    }
    return source;
}

Source SourceOf(Context& context, const Mounted& mounted)
{
    const Options& options = context.options;
    if (options.partition && !mounted.disk)
        throw UsageError{u"--partition applies only to a disk image"};
    if (options.raw && !mounted.disc)
        throw UsageError{u"--raw applies only to a disc image"};
    if (options.items.empty() && mounted.items)
        throw UsageError{u"--item is required for an archive or folder"};
    // 'list' and 'extract' take a disc as an archive of its files; a mount gives its sectors.
    if (!options.items.empty() && mounted.disc)
        throw UsageError{
            u"--item does not apply to a disc image, of which 'read' gives the sectors: 'extract' "
            u"takes out the files of an ISO"};
    if (!options.items.empty() && !mounted.items)
        throw UsageError{u"--item applies only to an archive or folder"};

    if (mounted.disk)
        return VolumeOf(context, *mounted.disk);
    if (mounted.disc)
        return options.raw ? RawSectorsOf(context, *mounted.disc) : CookedSectorsOf(context, *mounted.disc);
    if (mounted.items)
        return ItemOf(context, mounted.items, options.items.front());
    throw Failure{options.subject, E_NOINTERFACE};
}

void CopyToOutput(Context& context, const Source& source)
{
    const uint64_t start = std::min(context.options.offset, source.size);
    const uint64_t end = start + std::min(context.options.length.value_or(source.size), source.size - start);
    context.Check(context.progress.SetTotal(end - start));

    NPlatform::DirectVector<char> buffer(kTransferSize / source.unit * source.unit);
    for (uint64_t position = start; position < end;) {
        const uint64_t skipped = position % source.unit;
        const uint64_t first = position - skipped;
        const auto size =
            static_cast<uint32_t>(WholeUnits(std::min(end - first, buffer.size()), source.unit));
        const uint32_t done = source.read(first, size, buffer.data());
        if (done <= skipped) {
            // Some disc images state more sectors than they hold, and are sound all the same.
            if (source.unit == 1)
                throw Failure{context.options.subject, StatusOf(SystemError::EndOfFile)};
            return Tell(context.options.subject, u"The image ends before the size that it states.");
        }
        const uint64_t count = std::min(first + done, end) - position;
        Print(std::string_view(buffer.data(), buffer.size()).substr(skipped, count));
        position += count;
        const uint64_t completed = position - start;
        context.Check(context.progress.SetCompleted(&completed));
    }
}

/// Writes `data` at any position: a sector that it covers only in part keeps its other bytes.
void WriteToVolume(Context& context, IDVModuleDiskImage& disk, uint64_t position, ByteView data)
{
    while (!data.empty()) {
        const uint64_t within = position % kDiskSectorSize;
        uint64_t count = data.size() / kDiskSectorSize * kDiskSectorSize;
        if (within == 0 && count != 0) {
            context.Check(disk.WriteSectors(position, static_cast<uint32_t>(count), data.data(), nullptr));
        } else {
            alignas(NPlatform::kBufferAlignment) std::array<uint8_t, kDiskSectorSize> sector;
            count = std::min(data.size(), sector.size() - within);
            context.Check(disk.ReadSectors(position - within, kDiskSectorSize, sector.data(), nullptr));
            std::ranges::copy(data.first(count), &sector[within]);
            context.Check(disk.WriteSectors(position - within, kDiskSectorSize, sector.data(), nullptr));
        }
        position += count;
        data = data.subspan(count);
    }
}

} // namespace

void Write(Context& context)
{
    const String& image = context.options.subject;
    const ComPtr<IDVModuleDiskImage> disk = Mount(context, Purpose::Write).disk;
    if (!disk)
        throw Failure{image, ERR_NOT_THIS_FORMAT, u"Only a VHD, VMDK, VDI or DVT disk image can be written."};
    if (disk->IsReadOnly()) {
        // Of the causes, the file's own are told apart; a lock or damage the engine does not name.
        const HRESULT writable = NPlatform::CheckWritable(image);
        if (writable == StatusOf(SystemError::AccessDenied))
            throw Failure{image, writable, u"The image file may not be written by this user."};
        if (writable == StatusOf(SystemError::WriteProtect))
            throw Failure{image, writable,
                          u"The image file lies on a file system that is mounted read-only."};
        throw Failure{image, StatusOf(SystemError::WriteProtect),
                      u"The image is write-protected, in use, or damaged."};
    }
    const uint64_t start = context.options.offset;
    const auto requireRoomFor = [&, volumeSize = VolumeOf(context, *disk).size](uint64_t bytes) {
        if (start + bytes > volumeSize)
            throw Failure{image, StatusOf(SystemError::DiskFull),
                          u"The input reaches beyond the end of the volume."};
    };

    // A file that does not fit changes nothing; the length of a pipe shows only on the way.
    const uint64_t knownSize = NPlatform::InputSize().value_or(0);
    requireRoomFor(knownSize);
    context.Check(context.progress.SetTotal(knownSize));

    // An image file bypasses the system's cache, and then takes a buffer at such an address without a copy.
    NPlatform::DirectBytes buffer(kTransferSize);
    for (uint64_t completed = 0;;) {
        size_t count = 0;
        ThrowIfFailed(NPlatform::ReadInput(buffer, count), u"standard input");
        if (count == 0)
            return;
        requireRoomFor(completed + count);
        WriteToVolume(context, *disk, start + completed, std::span(buffer).first(count));
        completed += count;
        context.Check(context.progress.SetCompleted(&completed));
    }
}

namespace {

/// Why the temporary folder cannot be used, and what TMPDIR can do about it.
String TemporaryFolderFault(HRESULT status)
{
    if (status == StatusOf(SystemError::PathNotFound))
        return u"The temporary folder is missing; TMPDIR can name one that is there.";
    if (status == StatusOf(SystemError::AccessDenied))
        return u"The temporary folder may not be written or is another user's; TMPDIR can name one of yours.";
    if (status == StatusOf(SystemError::WriteProtect))
        return u"The temporary folder is write-protected; TMPDIR can name one that may be written.";
    if (status == StatusOf(SystemError::DiskFull))
        return u"The temporary folder is full; TMPDIR can name one with more room.";
    return u"The temporary folder cannot be used; TMPDIR can name another.";
}

} // namespace

void Read(Context& context)
{
    try {
        const Mounted mounted = Mount(context, Purpose::Read);
        CopyToOutput(context, SourceOf(context, mounted));
    } catch (Failure& failure) {
        // Nothing is written but the output, and the engine's temporary files: an archive's decoded items, a
        // RAM disk's overflow, the cache of a remote file.
        if (failure.subject != context.options.subject)
            throw;
        if (failure.status == StatusOf(SystemError::DiskFull))
            failure.text = TemporaryFolderFault(failure.status);
        // Without it, what needs decoding ahead cannot be mounted; the engine says only that, or what the
        // folder said. Unless the source itself cannot be opened for the same reason, which is what it meant.
        const HRESULT folder = NPlatform::CheckTemporaryFolder();
        NPlatform::File source;
        if (Failed(folder) && (failure.status == ERR_MAKE_INDEX_NULL || failure.status == folder) &&
            source.Open(context.options.subject) != folder)
            failure = {failure.subject, folder, TemporaryFolderFault(folder)};
        throw;
    }
}

} // namespace NHost
