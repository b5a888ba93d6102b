#include "archive/in_file_stream.h"

#include "frame/bytes.h"
#include "frame/stream_io.h"

namespace NDV7Z {
namespace {

constexpr uint32_t kLongestTransfer = 4 * MiB;

} // namespace

HRESULT CInFileStream::Open(StringView path, FileJoining joining)
{
    if (path.empty())
        return E_INVALIDARG;
    position_ = 0;
    ahead_.Forget();
    return file_.Open(path, joining);
}

HRESULT CInFileStream::Read(void* data, uint32_t size, uint32_t* done) noexcept
{
    SetOptional(done, 0);
    size_t count = 0;
    RETURN_IF_FAILED(ahead_.ReadAt(position_, MutableBytesAt(data, std::min(size, kLongestTransfer)), count));
    position_ += count;
    SetOptional(done, count);
    return S_OK;
}

HRESULT CInFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept
{
    uint64_t size = 0;
    if (origin == STREAM_SEEK_END)
        size = file_.Size();
    return ApplySeek(position_, size, offset, origin, position);
}

HRESULT CInFileStream::GetSize(uint64_t* size) noexcept
{
    if (!size)
        return E_INVALIDARG;
    *size = file_.Size();
    return S_OK;
}

HRESULT CInFileStream::Write(const void*, uint32_t, uint32_t* done) noexcept
{
    SetOptional(done, 0);
    return StatusOf(SystemError::AccessDenied);
}

HRESULT CInFileStream::GetPositionInfo(uint64_t* start, uint64_t* current, uint64_t* size) noexcept
{
    SetOptional(start, 0);
    SetOptional(current, position_);
    SetOptional(size, file_.Size());
    return S_OK;
}

HRESULT CInFileStream::SeekFromStart(uint64_t start, uint64_t offset) noexcept
{
    return SeekTo(*this, start + offset);
}

void* CInFileStream::FindFace(const GUID& id) noexcept
{
    const bool hidden = extensions_ == Extensions::Hidden && id == IExpandInStream::iid;
    return hidden ? nullptr : BasicComObject::FindFace(id);
}

} // namespace NDV7Z
