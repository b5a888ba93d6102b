#include "diskimage/image_file.h"

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/file_format.h"

using NPlatform::Buffering;

HRESULT ImageFile::Open(StringView path)
{
    RETURN_IF_FAILED(file_.Open(path));
    return file_.GetSize(size_);
}

HRESULT ImageFile::Create(StringView path)
{
    size_ = 0;
    return file_.Open(path, NPlatform::OpenMode::CreateNew, Buffering::Unbuffered);
}

HRESULT ImageFile::ReopenWritable(bool& readOnly)
{
    const String path = Path();
    RETURN_IF_FAILED(OpenWritableElseReadOnly(file_, path, Buffering::Unbuffered, readOnly));
    return file_.GetSize(size_);
}

HRESULT ImageFile::ReopenReadOnly()
{
    return file_.IsUnbuffered() ? Open(Path()) : S_OK;
}

bool ImageFile::HoldsWholeSectors() const
{
    return size_ % kDiskSectorSize == 0;
}

HRESULT ImageFile::SetSize(uint64_t size)
{
    RETURN_IF_FAILED(file_.SetSize(size));
    size_ = size;
    return S_OK;
}

HRESULT ImageFile::ReadAt(uint64_t offset, MutableByteView buffer)
{
    return io_->ReadPaddedAt(file_, offset, buffer);
}

HRESULT ImageFile::WriteAt(uint64_t offset, ByteView data)
{
    const uint64_t end = RoundUp(offset + data.size(), kDiskSectorSize);
    if (end <= size_ || data.empty())
        return io_->WriteAt(file_, offset, data);

    // A long write that is cut short may leave the file ending within a sector, and such an image is refused
    // as damaged. A change of size is made whole or not at all.
    if (data.size() > kDiskSectorSize)
        RETURN_IF_FAILED(file_.SetSize(end));
    const HRESULT status = io_->WriteAt(file_, offset, data);
    if (Succeeded(status))
        size_ = end;
    else
        std::ignore = file_.SetSize(size_); // The write's failure is the one to report.
    return status;
}
