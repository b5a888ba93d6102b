// The host's output streams, as the archive library takes them.
#pragma once

#include "tarvolo/callbacks.h"
#include "tarvolo/object.h"

namespace NDV7Z {

/// Takes one extracted item.
class C7ZOutStream final : public LibraryObject<ISequentialOutStream> {
public:
    explicit C7ZOutStream(NDVModule::IDVItemOutStream& stream) : stream_(&stream) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        // The library may leave the count out; a host need not allow for that.
        uint32_t taken = 0;
        const HRESULT status = stream_->Write(data, size, &taken);
        SetOptional(done, taken);
        written_ += taken;
        return status;
    }

    /// What the host has taken so far.
    uint64_t Written() const { return written_; }

private:
    const ComPtr<NDVModule::IDVItemOutStream> stream_;
    uint64_t written_ = 0;
};

/// Takes a new archive, or one of its volumes.
class C7ZOutFileStream final : public LibraryObject<IOutStream> {
public:
    explicit C7ZOutFileStream(IOutStream& stream) : stream_(&stream) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        return stream_->Write(data, size, done);
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override
    {
        return stream_->Seek(offset, origin, position);
    }

    HRESULT SetSize(uint64_t size) noexcept override { return stream_->SetSize(size); }

private:
    const ComPtr<IOutStream> stream_;
};

} // namespace NDV7Z
