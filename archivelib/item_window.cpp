/*
 * Writes an item into an extraction window chunk by chunk, pulling chunks by index from a callback
 * until the window is full.
 */
#include "archivelib/item_window.h"

#include "frame/blocks.h"
#include "frame/stream_io.h"

namespace NArchiveLib {
namespace {

/// The stream's position moves only by writes, and what lies before the window is never looked at.
HRESULT SkipBeforeWindow(ISequentialOutStream& stream, uint64_t size)
{
    while (size != 0) {
        // Write takes a 32-bit count, so a 5 GiB gap goes in two steps.
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
        uint32_t written = 0;
        RETURN_IF_FAILED(stream.Write(nullptr, step, &written));
        size -= step;
    }
    return S_OK;
}

} // namespace

HRESULT WriteWindow(IExpandExtractCallback& window, ISequentialOutStream& stream, uint64_t itemSize,
                    uint64_t chunkSize, const ChunkSource& source)
{
    // With 32768-byte chunks, a window start of 70000 rounds down to 65536, so source is first
    // asked for chunk 2.
    const uint64_t first = RoundDown(window.GetWindowStart(), chunkSize);
    RETURN_IF_FAILED(SkipBeforeWindow(stream, first));
    for (uint64_t position = first; position < itemSize; position += chunkSize) {
        ByteView chunk;
        RETURN_IF_FAILED(source(position / chunkSize, chunk));
        RETURN_IF_FAILED(window.SetCacheRange(position, position + chunk.size()));
        // A full window ends the loop early as success, while other failures reach the caller.
        if (const HRESULT status = WriteAll(stream, chunk); status != S_OK)
            return status == EXTRACT_WINDOW_FULL ? S_OK : status;
    }
    return S_OK;
}

} // namespace NArchiveLib
