// Streams over bytes in memory.
#pragma once

#include "frame/bytes.h"
#include "tarvolo/object.h"
#include "tarvolo/streams.h"

/// Reads bytes that outlive it.
class MemoryInStream : public LibraryObject<IInStream> {
public:
    explicit MemoryInStream(ByteView data) : data_(data) {}

    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override
    {
        const ByteView rest = data_.subspan(std::min<uint64_t>(position_, data_.size()));
        const size_t count = std::min<size_t>(size, rest.size());
        std::copy_n(rest.data(), count, static_cast<uint8_t*>(data));
        position_ += count;
        SetOptional(done, count);
        return S_OK;
    }

    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override
    {
        return ApplySeek(position_, data_.size(), offset, origin, position);
    }

private:
    ByteView data_;
    uint64_t position_ = 0;
};

/// Appends to bytes that outlive it.
class MemoryOutStream : public LibraryObject<ISequentialOutStream> {
public:
    explicit MemoryOutStream(Bytes& data) : data_(data) {}

    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override
    {
        SetOptional(done, 0);
        return Guarded([&] {
            Append(data_, BytesAt(data, size));
            SetOptional(done, size);
            return S_OK;
        });
    }

private:
    Bytes& data_;
};
