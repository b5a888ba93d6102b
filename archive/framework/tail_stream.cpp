#include "archive/framework/tail_stream.h"

#include "frame/stream_io.h"

namespace NFramework {

HRESULT CTailInStream::Read(void* data, uint32_t size, uint32_t* done) noexcept
{
    SetOptional(done, 0);
    // The whole stream may have been moved since: every read says where it starts.
    RETURN_IF_FAILED(SeekTo(*whole_, offset_ + position_));
    uint32_t count = 0;
    RETURN_IF_FAILED(whole_->Read(data, size, &count));
    position_ += count;
    SetOptional(done, count);
    return S_OK;
}

HRESULT CTailInStream::Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept
{
    uint64_t size = 0;
    if (origin == STREAM_SEEK_END)
        RETURN_IF_FAILED(GetSize(&size));
    return ApplySeek(position_, size, offset, origin, position);
}

HRESULT CTailInStream::GetSize(uint64_t* size) noexcept
{
    if (!size)
        return E_INVALIDARG;
    uint64_t wholeSize = 0;
    RETURN_IF_FAILED(GetStreamSize(*whole_, wholeSize));
    *size = wholeSize - std::min(wholeSize, offset_);
    return S_OK;
}

} // namespace NFramework
