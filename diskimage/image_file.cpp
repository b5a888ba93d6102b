#include "diskimage/image_file.h"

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
    return io_->WriteGrowing(file_, size_, offset, data);
}
