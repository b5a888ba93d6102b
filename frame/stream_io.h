// Whole transfers on streams, which by themselves may move fewer bytes than asked.
#pragma once

#include "tarvolo/streams.h"

/// Fills the buffer unless the stream ends first; `done` is the count of bytes read, also after a failure.
HRESULT ReadUpTo(ISequentialInStream& stream, MutableByteView buffer, size_t& done);
/// The same, but a stream that ends first is `SystemError::EndOfFile`.
HRESULT ReadExact(ISequentialInStream& stream, MutableByteView buffer);
HRESULT ReadExactAt(IInStream& stream, uint64_t offset, MutableByteView buffer);

/// Any answer of the stream but S_OK ends it and is the result. Compare that with S_OK: EXTRACT_WINDOW_FULL
/// means "stop" without being a failure.
HRESULT WriteAll(ISequentialOutStream& stream, ByteView data);

/// For an `IInStream` or an `IOutStream`.
template <class Stream>
HRESULT SeekTo(Stream& stream, uint64_t offset)
{
    return stream.Seek(static_cast<int64_t>(offset), STREAM_SEEK_SET, nullptr);
}

/// The position stays where it is.
HRESULT GetStreamSize(IInStream& stream, uint64_t& size);

/// `ReadExactAt` on a stream that someone else is reading too: the position stays where it is.
HRESULT PeekAt(IInStream& stream, uint64_t offset, MutableByteView buffer);
