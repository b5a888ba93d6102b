#include "diskimage/image_file.h"

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/file_format.h"
#include "platform/file_system.h"
#include "platform/path.h"

using NPlatform::Buffering;

std::optional<String> PlaceInFolderOf(StringView image, StringView path)
{
    // A file that is not there is judged by its name, with the links among its folders followed.
    String place;
    if (Failed(NPlatform::ResolvePath(path, place)))
        place = NPlatform::FullPath(path);
    return place.starts_with(NPlatform::FolderOf(NPlatform::FullPath(image))) ? std::optional(place)
                                                                              : std::nullopt;
}

ImageFile::~ImageFile()
{
    std::ignore = GiveBackRoom(); // The room does no harm, and a destructor cannot report it.
}

HRESULT ImageFile::Open(StringView path)
{
    RETURN_IF_FAILED(GiveBackRoom());
    writable_ = false;
    RETURN_IF_FAILED(file_.Open(path));
    uint64_t size = 0;
    RETURN_IF_FAILED(file_.GetSize(size));
    extent_.Reset(size);
    return S_OK;
}

HRESULT ImageFile::Create(StringView path)
{
    RETURN_IF_FAILED(GiveBackRoom());
    extent_.Reset(0);
    RETURN_IF_FAILED(file_.Open(path, NPlatform::OpenMode::CreateNew, Buffering::Unbuffered));
    writable_ = true;
    return S_OK;
}

HRESULT ImageFile::ReopenWritable(bool& readOnly)
{
    const String path = Path();
    RETURN_IF_FAILED(GiveBackRoom());
    NPlatform::FileId read;
    RETURN_IF_FAILED(file_.GetId(read));
    bool refused = false;
    RETURN_IF_FAILED(OpenWritableElseReadOnly(file_, path, Buffering::Unbuffered, refused));
    RETURN_IF_FAILED(StillHolds(read));
    writable_ = !refused;
    readOnly = readOnly || refused;
    uint64_t size = 0;
    RETURN_IF_FAILED(file_.GetSize(size));
    extent_.Reset(size);
    return S_OK;
}

HRESULT ImageFile::ReopenReadOnly()
{
    if (!writable_)
        return S_OK;
    NPlatform::FileId written;
    RETURN_IF_FAILED(file_.GetId(written));
    RETURN_IF_FAILED(Open(Path()));
    return StillHolds(written);
}

/// The name may lead elsewhere by now, as to a link put in the file's place: what was read and checked is
/// what is read and written from now on, or nothing is.
HRESULT ImageFile::StillHolds(const NPlatform::FileId& before)
{
    NPlatform::FileId now;
    RETURN_IF_FAILED(file_.GetId(now));
    if (now == before)
        return S_OK;
    file_ = {};
    extent_.Reset(0);
    return StatusOf(SystemError::SharingViolation);
}

bool ImageFile::IsAt(StringView place) const
{
    String opened;
    return Succeeded(NPlatform::ResolvePath(file_.PathToReopen(), opened)) && opened == place;
}

HRESULT ImageFile::GiveBackRoom()
{
    if (!file_.IsOpen() || extent_.length == extent_.contents)
        return S_OK;
    return SetSize(extent_.contents);
}

void ImageFile::RoomBeyond(uint64_t end)
{
    extent_.contents = std::min(extent_.contents, RoundUp(end, kDiskSectorSize));
    extent_.keptBlock.reset();
}

bool ImageFile::HoldsWholeSectors() const
{
    return extent_.contents % kDiskSectorSize == 0;
}

HRESULT ImageFile::SetSize(uint64_t size)
{
    RETURN_IF_FAILED(file_.SetSize(size));
    extent_.Reset(size);
    return S_OK;
}

HRESULT ImageFile::ReadAt(uint64_t offset, MutableByteView buffer)
{
    return io_->ReadPaddedAt(file_, offset, buffer);
}

HRESULT ImageFile::WriteAt(uint64_t offset, ByteView data)
{
    return io_->WriteGrowing(file_, extent_, offset, data);
}
