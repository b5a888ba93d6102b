// Where the stored sectors of a disc come from: a file, a network file, an ISZ image or an audio decoder.
#pragma once

#include "frame/bytes.h"
#include "tarvolo/status.h"

#include <memory>

namespace NISO {

/// Bytes of a known size that can be read at any offset, by one thread at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual uint64_t Size() const = 0;
    /// Fills the buffer unless the source ends first; `done` is the count of bytes read.
    virtual HRESULT ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) = 0;

    /// `ReadAt`, with zeros for what lies beyond the end.
    HRESULT ReadPaddedAt(uint64_t offset, MutableByteView buffer);
    /// `ReadAt`, but a source that ends first is `SystemError::EndOfFile`.
    HRESULT ReadExactAt(uint64_t offset, MutableByteView buffer);

    /// The part of a request that lies before the end.
    MutableByteView Clip(uint64_t offset, MutableByteView buffer) const;
};

using SourcePtr = std::unique_ptr<ByteSource>;

/// Opens a local file for reading.
HRESULT OpenFileSource(StringView path, SourcePtr& source);

/// `size` bytes of another source, from `offset` on.
SourcePtr SliceSource(SourcePtr whole, uint64_t offset, uint64_t size);

/// The parts one after the other.
SourcePtr JoinSources(std::vector<SourcePtr> parts);

/// Reads a descriptor or a sheet whole. One of more than `limit` bytes is ERR_NOT_THIS_FORMAT.
HRESULT ReadSmallFile(StringView path, uint64_t limit, Bytes& contents);

} // namespace NISO
