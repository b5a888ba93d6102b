#include "frame/stream_io.h"

#include <algorithm>

namespace {

uint32_t OneTransferOf(size_t size)
{
    return static_cast<uint32_t>(std::min<uint64_t>(size, 1 * GiB));
}

template <class Step>
HRESULT KeepingPosition(IInStream& stream, Step&& step)
{
    uint64_t position = 0;
    RETURN_IF_FAILED(stream.Seek(0, STREAM_SEEK_CUR, &position));
    const HRESULT status = step();
    RETURN_IF_FAILED(SeekTo(stream, position));
    return status;
}

} // namespace

HRESULT ReadUpTo(ISequentialInStream& stream, MutableByteView buffer, size_t& done)
{
    for (done = 0; done < buffer.size();) {
        uint32_t moved = 0;
        const HRESULT status = stream.Read(&buffer[done], OneTransferOf(buffer.size() - done), &moved);
        done += moved;
        if (Failed(status) || moved == 0)
            return status;
    }
    return S_OK;
}

HRESULT ReadExact(ISequentialInStream& stream, MutableByteView buffer)
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadUpTo(stream, buffer, done));
    return done == buffer.size() ? S_OK : StatusOf(SystemError::EndOfFile);
}

HRESULT ReadExactAt(IInStream& stream, uint64_t offset, MutableByteView buffer)
{
    RETURN_IF_FAILED(SeekTo(stream, offset));
    return ReadExact(stream, buffer);
}

HRESULT WriteAll(ISequentialOutStream& stream, ByteView data)
{
    while (!data.empty()) {
        uint32_t moved = 0;
        if (const HRESULT status = stream.Write(data.data(), OneTransferOf(data.size()), &moved);
            status != S_OK)
            return status;
        if (moved == 0 || moved > data.size())
            return E_FAIL;
        data = data.subspan(moved);
    }
    return S_OK;
}

HRESULT GetStreamSize(IInStream& stream, uint64_t& size)
{
    return KeepingPosition(stream, [&] { return stream.Seek(0, STREAM_SEEK_END, &size); });
}

HRESULT PeekAt(IInStream& stream, uint64_t offset, MutableByteView buffer)
{
    return KeepingPosition(stream, [&] { return ReadExactAt(stream, offset, buffer); });
}
