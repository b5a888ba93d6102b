// The part of a stream from an offset on, as a stream of its own.
#pragma once

#include "tarvolo/object.h"
#include "tarvolo/streams.h"

namespace NFramework {

/// For a handler that takes the start of the stream that it is given for the start of its archive, when the
/// archive lies behind a stub. Its positions count from the offset.
class CTailInStream final : public LibraryObject<IInStream, IStreamGetSize> {
public:
    CTailInStream(ComPtr<IInStream> whole, uint64_t offset) : whole_(std::move(whole)), offset_(offset) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

private:
    const ComPtr<IInStream> whole_;
    const uint64_t offset_;
    uint64_t position_ = 0;
};

} // namespace NFramework
