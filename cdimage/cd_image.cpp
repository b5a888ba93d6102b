/*
 * Answers the requests of a virtual disc drive from one opened image. `Open` fills a `Disc` and
 * builds a `SectorReader` on it; cooked and raw reads go through that reader under the lock, while
 * requests for the table of contents, sessions and sizes are answered from the `Disc` alone.
 * Several requests use one buffer for both the command and the answer, so whatever the command
 * says must be taken out before the answer is written. The format class at the end picks files by
 * name and creates the image objects.
 */
#include "cdimage/cd_image.h"

#include "cdimage/isowriter/compress_to_iso.h"
#include "cdimage/open_image.h"
#include "frame/blocks.h"
#include "frame/endian.h"
#include "platform/path.h"
#include "platform/text.h"

namespace NISO {
namespace {

// An image has no real geometry. With 2048-byte sectors these two make a cylinder of 64 * 32 *
// 2048 bytes, which is 4 MiB.
constexpr uint32_t kTracksPerCylinder = 64;
constexpr uint32_t kSectorsPerTrack = 32;

/// The start of the SCSI command READ TOC.
struct ReadTocCommand {
    // Asks for addresses as minutes, seconds and frames instead of sector numbers.
    static constexpr uint8_t kMsf = 0x02;

    uint8_t operation;
    uint8_t flags;
};

/// The SCSI command READ CD. Whatever fields it selects, sectors are delivered whole.
struct ReadCdCommand {
    uint8_t operation;
    uint8_t sectorType;
    Be32 firstSector;
    uint8_t countHigh;
    Be16 countLow;
    uint8_t fieldSelection;
    uint8_t subchannelSelection;
    uint8_t control;

    // A 24-bit count: a high part of 1 and a low part of 2 make 65,538 sectors.
    uint32_t SectorCount() const { return uint32_t{countHigh} << 16 | countLow; }
};
static_assert(sizeof(ReadCdCommand) == 12);

/// Checks that a request's buffer can hold a `T`.
template <class T>
HRESULT RequireRoomFor(const void* buffer, uint32_t size)
{
    // No buffer at all is a bad argument, whereas one that is merely too small gives
    // `E_OUTOFMEMORY`: 10 bytes for the 12 of a `ReadCdCommand`, for example.
    if (!buffer || size == 0)
        return E_INVALIDARG;
    return size < sizeof(T) ? E_OUTOFMEMORY : S_OK;
}

} // namespace

HRESULT CCDImage::Open(const WCHAR* path, IUnknown* callback) noexcept
{
    // Checked before anything is closed, so an empty path leaves the open image in place.
    if (ViewOf(path).empty())
        return E_INVALIDARG;
    return Guarded([&] {
        const std::scoped_lock lock(lock_);
        CloseCdImage();
        // Filled apart from `disc_`, so that a parser that fails halfway leaves nothing of its
        // work in the drive.
        Disc disc;
        RETURN_IF_FAILED(OpenCdImage(disc, path, callback));
        disc_ = std::move(disc);
        // Built on the member, since the local has been moved from and ends with this call.
        reader_.emplace(disc_);
        return S_OK;
    });
}

// The caller must hold `lock_`. The reader was built on `disc_`, so it goes first.
void CCDImage::CloseCdImage()
{
    reader_.reset();
    disc_ = {};
}

HRESULT CCDImage::Read(uint64_t offset, uint32_t size, void* buffer, uint32_t* done) noexcept
{
    return Guarded([&] {
        const std::scoped_lock lock(lock_);
        if (IsAudioFile(disc_.imageType))
            return S_OK;
        if (!reader_ || !buffer)
            return E_FAIL;
        // Set before the first check that can refuse the request, so that a failed read reports 0
        // bytes.
        SetOptional(done, 0);
        // Whole sectors only: 4096 bytes are accepted, 3000 are not.
        if (size % kCookedSectorSize != 0)
            return E_NOTIMPL;
        size_t read = 0;
        RETURN_IF_FAILED(reader_->ReadCooked(offset, MutableBytesAt(buffer, size), read));
        SetOptional(done, read);
        return S_OK;
    });
}

HRESULT CCDImage::GetToc(CDROM_TOC* toc, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<CDROM_TOC>(toc, size));
    disc_.toc.BuildTocForRequest(/*msf=*/true, *toc);
    return S_OK;
}

HRESULT CCDImage::ReadTocEx(CDROM_READ_TOC_EX* requestAndOut, uint32_t size, uint32_t* returned) noexcept
{
    // All that is looked at stands in the request's first byte.
    RETURN_IF_FAILED(RequireRoomFor<uint8_t>(requestAndOut, size));
    // Copied out now, because the answer is built over the request.
    const bool msf = requestAndOut->Msf;
    switch (requestAndOut->Format) {
    case CDROM_READ_TOC_EX::kFormatToc:
        // The check above covered a single byte; each format needs room for its own, larger
        // answer.
        RETURN_IF_FAILED(RequireRoomFor<CDROM_TOC>(requestAndOut, size));
        disc_.toc.BuildTocForRequest(msf, *reinterpret_cast<CDROM_TOC*>(requestAndOut));
        SetOptional(returned, sizeof(CDROM_TOC));
        return S_OK;
    case CDROM_READ_TOC_EX::kFormatSession:
        RETURN_IF_FAILED(RequireRoomFor<CDROM_TOC_SESSION_DATA>(requestAndOut, size));
        disc_.toc.BuildSessionData(msf, *reinterpret_cast<CDROM_TOC_SESSION_DATA*>(requestAndOut));
        SetOptional(returned, sizeof(CDROM_TOC_SESSION_DATA));
        return S_OK;
    default: return E_NOTIMPL;
    }
}

HRESULT CCDImage::GetLastSession(CDROM_TOC_SESSION_DATA* data, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<CDROM_TOC_SESSION_DATA>(data, size));
    disc_.toc.BuildSessionData(/*msf=*/true, *data);
    return S_OK;
}

HRESULT CCDImage::GetDriveGeometry(DISK_GEOMETRY* geometry, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<DISK_GEOMETRY>(geometry, size));
    // Cylinders are rounded up so that the end of the disc is not cut off: at 2048 bytes per
    // sector, 701 MiB gives 176 cylinders, not 175.
    const uint32_t cylinderSize = kTracksPerCylinder * kSectorsPerTrack * disc_.bytesPerSector;
    *geometry = {static_cast<int64_t>(DivideRoundingUp(disc_.ReportedSize(), cylinderSize)), RemovableMedia,
                 kTracksPerCylinder, kSectorsPerTrack, disc_.bytesPerSector};
    return S_OK;
}

HRESULT CCDImage::GetDriveGeometryEx(DISK_GEOMETRY_EX* geometry, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<DISK_GEOMETRY_EX>(geometry, size));
    geometry->DiskSize = static_cast<int64_t>(disc_.ReportedSize());
    // `size` covers the larger record, so it also passes the check for the geometry inside it.
    return GetDriveGeometry(&geometry->Geometry, size);
}

HRESULT CCDImage::GetLengthInfo(uint64_t* length, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<uint64_t>(length, size));
    *length = disc_.ReportedSize();
    return S_OK;
}

HRESULT CCDImage::ScsiReadToc(uint8_t* cdbAndOut, uint32_t size) noexcept
{
    RETURN_IF_FAILED(RequireRoomFor<CDROM_TOC>(cdbAndOut, size));
    // The flag must be read before the next line overwrites the command.
    const bool msf = RecordAt<ReadTocCommand>(BytesAt(cdbAndOut, size))->flags & ReadTocCommand::kMsf;
    disc_.toc.BuildTocForRequest(msf, *reinterpret_cast<CDROM_TOC*>(cdbAndOut));
    return S_OK;
}

HRESULT CCDImage::ScsiReadCd(uint8_t* cdbAndOut, uint32_t size, uint32_t* returned) noexcept
{
    SetOptional(returned, 0);
    RETURN_IF_FAILED(RequireRoomFor<ReadCdCommand>(cdbAndOut, size));
    const MutableByteView buffer = MutableBytesAt(cdbAndOut, size);
    // A copy, since the sectors are written over the command.
    const ReadCdCommand command = *RecordAt<ReadCdCommand>(buffer);
    // `ReadRawSectors` wants a byte offset in units of 2048: sector 16 becomes 32,768. The product
    // needs 64 bits, as sector 3,000,000 already lies beyond 4 GiB.
    return ReadRawSectors({int64_t{command.firstSector} * kCookedSectorSize, command.SectorCount(),
                           disc_.toc.TrackCount() != 0 ? CDDA : YellowMode2},
                          buffer, returned);
}

HRESULT CCDImage::RawRead(RAW_READ_INFO* infoAndOut, uint32_t size, uint32_t* returned) noexcept
{
    SetOptional(returned, 0);
    RETURN_IF_FAILED(RequireRoomFor<RAW_READ_INFO>(infoAndOut, size));
    const MutableByteView buffer = MutableBytesAt(infoAndOut, size);
    return ReadRawSectors(*RecordAt<RAW_READ_INFO>(buffer), buffer, returned);
}

// `request` is taken by value because the caller's record lies in `buffer`, which the sectors
// overwrite. Callers have already set `returned` to 0.
HRESULT CCDImage::ReadRawSectors(RAW_READ_INFO request, MutableByteView buffer, uint32_t* returned) noexcept
{
    // In 32 bits, 2,000,000 sectors of 2352 bytes would wrap to 409,032,704 and could pass the
    // check below.
    const uint64_t size = uint64_t{request.SectorCount} * kRawSectorSize;
    if (size > buffer.size())
        return E_OUTOFMEMORY;
    if (size == 0)
        return S_OK;
    // Negative offsets must be refused here, before the cast to unsigned turns them into huge
    // sector numbers.
    if (request.TrackMode > CDDA || request.DiskOffset < 0 || request.DiskOffset % kCookedSectorSize != 0)
        return E_INVALIDARG;
    return Guarded([&] {
        const std::scoped_lock lock(lock_);
        if (!reader_)
            return E_FAIL;
        const auto sector = static_cast<uint64_t>(request.DiskOffset) / kCookedSectorSize;
        size_t sectorsDone = 0;
        RETURN_IF_FAILED(reader_->ReadRaw(sector, request.TrackMode, buffer.first(size), sectorsDone));
        // Reported in bytes: 3 sectors make 7056.
        SetOptional(returned, sectorsDone * kRawSectorSize);
        return S_OK;
    });
}

HRESULT CCDImage::Compress(NDVModule::IDVUpdateCallback* callback) noexcept
{
    return CompressToIso(callback);
}

HRESULT COneFormat::GetCaps(const WCHAR* path, uint32_t, uint32_t* caps) noexcept
{
    if (!caps)
        return E_INVALIDARG;
    // `caps` is written in both cases, and is 0 along with `ERR_NOT_THIS_FORMAT`.
    const bool known =
        IsFileNamedLike(ViewOf(path), {u".iso", u".isz", u".nrg", u".mds", u".mdf", u".bwt", u".bin", u".ccd",
                                       u".img", u".cue", u".ape", u".flac", u".wv"});
    *caps = known ? uint32_t{NDVModule::kCapsMount} : 0;
    return known ? S_OK : ERR_NOT_THIS_FORMAT;
}

HRESULT COneFormat::CreateArchive(const WCHAR* typeName, NDVModule::IDVArchiveCompressFile** out) noexcept
{
    if (out && !NPlatform::EqualsNoCase(ViewOf(typeName), u"ISO"))
        return E_FAIL;
    // Nothing has to be set up, as `Compress` works without an open image.
    return NDVModule::HandOutNew<CCDImage>(out, [](CCDImage&) { return S_OK; });
}

} // namespace NISO
