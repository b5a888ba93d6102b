// Serving a mounted archive's read. The engine extracts the whole item into a stream that keeps only a window
// of it, and says where that window starts but not where it ends.
#pragma once

#include "archivelib/binary_interface.h"

#include <functional>

namespace NArchiveLib {

/// Gives the bytes of one chunk of an item, which must stay valid until the next call.
using ChunkSource = std::function<HRESULT(uint64_t number, ByteView& chunk)>;

/// Writes the item from the chunk in which the window starts until the stream has enough, which is S_OK. Each
/// chunk is one write, so the engine keeps the rest of the last one for the next read.
HRESULT WriteWindow(IExpandExtractCallback& window, ISequentialOutStream& stream, uint64_t itemSize,
                    uint64_t chunkSize, const ChunkSource& source);

} // namespace NArchiveLib
