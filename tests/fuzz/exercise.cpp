#include "exercise.h"

#include "platform/path.h"
#include "support/engine.h"
#include "support/file_faults.h"

#include <iostream>
#include <map>
#include <numeric>

using namespace NDVModule;
using namespace NTest;

namespace NFuzz {
namespace {

constexpr uint32_t kMostItems = 16;
constexpr uint32_t kMostPartitions = 3;
/// A few bytes can rightly decode to gigabytes; beyond this the host cancels.
constexpr uint64_t kMostDecodedBytes = 2 * MiB;

/// The start, the middle and the end of something, and a little further.
std::array<uint64_t, 4> PlacesIn(uint64_t units)
{
    return {0, units / 2, units - std::min<uint64_t>(units, 2), units};
}

struct Discard final : ComObject<IDVItemOutStream> {
    uint64_t total = 0;

    HRESULT Write(const void*, uint32_t size, uint32_t* written) noexcept override
    {
        SetOptional(written, size);
        return (total += size) > kMostDecodedBytes ? E_ABORT : S_OK;
    }
};

struct DiscardingHost final : ExtractHost {
    const ComPtr<Discard> stream = MakeObject<Discard>();

    HRESULT GetStream(uint32_t, int32_t, IDVItemOutStream** out) noexcept override
    {
        *out = ComPtr(stream).Detach();
        return S_OK;
    }

    HRESULT SetOperationResult(HRESULT result) noexcept override
    {
        results.emplace(results.size(), result);
        return S_OK;
    }
};

/// The search for an archive in an image would take most of the time, and find nothing new.
bool IsMeantAsImage(const Path& path)
{
    return IsFuzzing("disc") || IsFuzzing("audio") ||
           NPlatform::HasExtension(path.u16string(), {u".vhd", u".vdi", u".vmdk", u".dvt"});
}

struct ImagesOnlyHost final : MountHost {
    void* FindFace(const GUID& id) noexcept override
    {
        return id == IDVArchiveMountCallback::iid ? nullptr : MountHost::FindFace(id);
    }
};

class Run {
public:
    explicit Run(const Unpacked& input) : input_(input), folder_(input.subject.parent_path()) {}

    Trace All(Writing writing)
    {
        const FileWatch watch([this](const FileEvent& event) { return Observe(event); });
        uint32_t caps = 0;
        Note(Factory()->GetCaps(input_.subject.u16string().c_str(), /*deep=*/1, &caps));

        const std::vector<PartitionChoice> offered = MountAndUse({}, Writing::No);
        for (size_t at = 0; at < std::min<size_t>(offered.size(), kMostPartitions); ++at)
            MountAndUse(offered[at].index, writing);
        if (!IsMeantAsImage(input_.subject))
            BrowseTestAndUpdate(writing);
        if (input_.subject.extension() == ".dvt" && writing == Writing::Yes) {
            RenewPassword();
            Require(offered.empty() || !MountAndUse({}, Writing::No).empty(),
                    "a written image does not open");
        }
        return std::move(trace_);
    }

private:
    bool Note(HRESULT status)
    {
        trace_.statuses.push_back(status);
        return Succeeded(status);
    }

    HRESULT Observe(const FileEvent& event)
    {
        const Path path = Path(NPlatform::ToNativePath(event.path)).lexically_normal();
        if (path.parent_path() != folder_)
            return path.filename() == "DV_XXXXXX" ? S_OK : StatusOf(SystemError::AccessDenied);
        if (event.operation == FileOperation::Read)
            trace_.reads.push_back({path, event.offset, event.size});
        if (std::ranges::count(trace_.files, path) == 0)
            trace_.files.push_back(path);
        // A file that may grow without bound would fill the machine's disk.
        const bool changes =
            event.operation == FileOperation::Write || event.operation == FileOperation::SetSize;
        return changes && event.offset + event.size > 2 * kLargestFile ? kDiskFull : S_OK;
    }

    /// Reads twice over different contents, so that bytes which the read counts but does not fill show.
    Bytes CheckedRead(uint32_t size, const std::function<HRESULT(void* buffer, uint32_t* done)>& read)
    {
        std::array<Bytes, 2> buffers{Bytes(size, 0xAA), Bytes(size, 0x55)};
        for (Bytes& buffer : buffers) {
            uint32_t done = 0;
            if (!Note(read(buffer.data(), &done)))
                return {};
            Require(done <= size, "a read reports more bytes than were asked for");
            buffer.resize(done);
        }
        Require(buffers[0] == buffers[1], "two reads of one range differ");
        return buffers[0];
    }

    std::vector<PartitionChoice> MountAndUse(std::optional<uint32_t> partition, Writing writing)
    {
        const auto host = IsMeantAsImage(input_.subject) ? ComPtr<MountHost>(MakeObject<ImagesOnlyHost>())
                                                         : MakeObject<MountHost>();
        host->partition = partition;
        host->writable = writing == Writing::Yes;
        host->password.text = input_.password;
        host->progress.cancelAt = 8 * kMostDecodedBytes;

        ComPtr<IUnknown> mounted;
        if (!Note(Factory()->OpenForMount(input_.subject.u16string().c_str(), mounted.Put(),
                                          host->AsUnknown())))
            return {};
        if (const auto disk = TryQuery<IDVModuleDiskImage>(mounted.Get())) {
            UseDisk(disk);
        } else if (const auto disc = TryQuery<IDVModuleCDImage>(mounted.Get())) {
            UseDisc(*disc);
        } else {
            const auto readers = As<IDVModuleDynamicExtract>(mounted);
            Note(readers->SetCallback(static_cast<IDVArchiveMountCallback*>(host.Get())));
            ReadItems(*As<IDVArchiveBase>(mounted), *readers);
        }
        return host->offered;
    }

    /// Writes at each place in turn. After each write, what it covered reads as written, and every sector
    /// of the places that it did not cover reads as before.
    void UseDisk(const ComPtr<IDVModuleDiskImage>& disk)
    {
        static const Bytes data = RandomBytes(2 * kDiskSectorSize);
        const auto size = static_cast<uint32_t>(data.size());
        const auto places = PlacesIn(VolumeSize(disk) / kDiskSectorSize);
        std::map<uint64_t, Bytes> known; // Sector by sector.
        std::optional<uint64_t> lastWrite;
        const auto compare = [&](uint64_t sector) {
            const Bytes read = CheckedRead(size, [&](void* buffer, uint32_t* done) {
                return disk->ReadSectors(sector * kDiskSectorSize, size, buffer, done);
            });
            for (uint64_t at = 0; at < read.size() / kDiskSectorSize; ++at) {
                const Bytes now = Slice(read, at * kDiskSectorSize, kDiskSectorSize);
                const auto [found, isNew] = known.try_emplace(sector + at, now);
                const bool written = lastWrite && sector + at - *lastWrite < size / kDiskSectorSize;
                Require(isNew || found->second == now,
                        written ? "a write does not read back" : "a write changes a sector outside it");
            }
        };

        for (const uint64_t sector : places)
            compare(sector);
        for (const uint64_t sector : places) {
            if (disk->IsReadOnly())
                return;
            const bool written = Note(WriteVolume(disk, sector * kDiskSectorSize, data));
            lastWrite = sector;
            for (uint64_t at = 0; at < size / kDiskSectorSize; ++at) {
                if (written)
                    known[sector + at] = Slice(data, at * kDiskSectorSize, kDiskSectorSize);
                else
                    known.erase(sector + at); // A write that fails may leave any of its own sectors changed.
            }
            for (const uint64_t other : places)
                compare(other);
        }
    }

    void RenewPassword()
    {
        ComPtr<IDVArchiveCompressFile> creator;
        Must(Factory()->CreateArchive(u"DVT", creator.PutVoid()));
        const auto image = As<IDVTImage>(creator);
        if (Note(image->OpenForPasswordChange(input_.subject.u16string().c_str())))
            Note(image->ChangePassword(input_.password.c_str(), input_.password.c_str()));
    }

    void UseDisc(IDVModuleCDImage& disc)
    {
        CDROM_TOC toc{};
        Note(disc.GetToc(&toc, sizeof toc));
        toc = {};
        Note(disc.ScsiReadToc(MutableBytesAt(&toc, sizeof toc).data(), sizeof toc));
        CDROM_TOC_SESSION_DATA lastSession{};
        Note(disc.GetLastSession(&lastSession, sizeof lastSession));
        DISK_GEOMETRY_EX geometry{};
        Note(disc.GetDriveGeometryEx(&geometry, sizeof geometry));

        constexpr uint32_t kSectors = 3;
        for (const uint64_t sector : PlacesIn(geometry.DiskSize / geometry.Geometry.BytesPerSector)) {
            const uint64_t offset = sector * kCookedSectorSize;
            CheckedRead(kSectors * kCookedSectorSize, [&](void* buffer, uint32_t* done) {
                return disc.Read(offset, kSectors * kCookedSectorSize, buffer, done);
            });
            for (const TRACK_MODE_TYPE mode : {YellowMode2, CDDA}) {
                CheckedRead(kSectors * kRawSectorSize, [&](void* buffer, uint32_t* done) {
                    auto* request = new (buffer) RAW_READ_INFO{static_cast<int64_t>(offset), kSectors, mode};
                    return disc.RawRead(request, kSectors * kRawSectorSize, done);
                });
            }
            // This mode learns from each read, so two may rightly differ.
            std::array<RAW_READ_INFO, kRawSectorSize / sizeof(RAW_READ_INFO)> request{
                {{static_cast<int64_t>(offset), 1, XAForm2}}};
            Note(disc.RawRead(request.data(), sizeof request, nullptr));
        }
    }

    /// The sizes of the first items.
    std::vector<uint64_t> List(IDVArchiveBase& archive)
    {
        ArchiveInfo info{};
        Note(archive.GetArchiveInfo(&info));
        if (uint32_t size = 0; Note(archive.GetComment(nullptr, &size)) && size != 0)
            Note(archive.GetComment(Bytes(size).data(), &size));

        uint32_t count = 0;
        Note(archive.GetNumberOfItems(&count));
        std::vector<uint64_t> sizes;
        for (uint32_t index = 0; index < std::min(count, kMostItems); ++index) {
            PropVariant value;
            for (const PROPID id : {kpidPath, kpidAttrib, kpidMTime, kpidMethod, kpidPosition, kpidSize})
                Note(archive.GetProperty(index, id, value.Put()));
            sizes.push_back(value.Number().value_or(0));
        }
        return sizes;
    }

    void ReadItems(IDVArchiveBase& archive, IDVModuleDynamicExtract& readers)
    {
        constexpr uint32_t kSize = 5000;
        for (uint32_t index = 0; const uint64_t size : List(archive)) {
            ComPtr<IFileCacheBase> reader;
            Must(readers.CreateFileCache(index++, reader.Put()));
            for (const uint64_t offset : PlacesIn(std::min(size, kMostDecodedBytes)))
                CheckedRead(kSize, [&](void* buffer, uint32_t* done) {
                    return reader->Read(offset, kSize, buffer, done);
                });
        }
    }

    void BrowseTestAndUpdate(Writing writing)
    {
        const auto openHost = MakeObject<OpenHost>();
        openHost->password.text = input_.password;
        ComPtr<IDVArchiveBase> archive;
        if (!Note(Factory()->OpenArchive(input_.subject.u16string().c_str(), archive.Put(), openHost.Get())))
            return;
        std::vector<uint32_t> indices(List(*archive).size());
        std::iota(indices.begin(), indices.end(), 0);

        const auto host = MakeObject<DiscardingHost>();
        host->password.text = input_.password;
        host->progress.cancelAt = kMostDecodedBytes;
        Note(As<IDVArchiveExtractToStream>(archive)->Test(indices.data(),
                                                          static_cast<uint32_t>(indices.size()), host.Get()));
        for (const auto& [number, result] : host->results)
            Note(result);
        if (writing == Writing::Yes)
            Update(archive, indices.size());
    }

    /// Keeps every other item of those listed and adds one. What is reported as written must open.
    void Update(const ComPtr<IDVArchiveBase>& archive, size_t listed)
    {
        const auto host = MakeObject<UpdateHost>(folder_ / "updated", ItemsOf({{"added", ToBytes("added")}}));
        for (uint32_t index = 0; index < listed; index += 2)
            host->items.push_back({.indexInArchive = index});
        if (!input_.password.empty())
            host->password = input_.password;
        host->progress.cancelAt = 8 * kMostDecodedBytes;
        if (!Note(As<IDVArchiveCompressFile>(archive)->Compress(host.Get())))
            return;
        const auto openHost = MakeObject<OpenHost>();
        openHost->password.text = input_.password;
        ComPtr<IDVArchiveBase> updated;
        Require(Succeeded(
                    Factory()->OpenArchive(host->output.u16string().c_str(), updated.Put(), openHost.Get())),
                "an updated archive does not open");
    }

    const Unpacked& input_;
    const Path folder_;
    Trace trace_;
};

} // namespace

void Require(bool condition, const char* finding)
{
    if (!condition) {
        std::cerr << "finding: " << finding << '\n';
        std::abort();
    }
}

bool IsFuzzing(std::string_view family)
{
    const char* const current = std::getenv("TARVOLO_FUZZ_FAMILY");
    return current && current == family;
}

Trace Exercise(const Unpacked& input, Writing writing)
{
    return Run(input).All(writing);
}

} // namespace NFuzz
