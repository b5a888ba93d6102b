// Byte streams. They are the archive library's own interfaces, which a host implements too.
#pragma once

#include "tarvolo/unknown.h"

/// The identifier of an interface of the archive library.
consteval GUID ArchiveLibraryIid(uint8_t group, uint8_t number)
{
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}

enum : uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// A stream may move fewer bytes than asked; a read of none is its end. `done` and `position` may be null.

struct ISequentialInStream : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x01);

    virtual HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept = 0;
};

struct ISequentialOutStream : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x02);

    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept = 0;
};

struct IInStream : ISequentialInStream {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x03);

    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept = 0;
};

struct IOutStream : ISequentialOutStream {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x04);

    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept = 0;
    virtual HRESULT SetSize(uint64_t size) noexcept = 0;
};

struct IStreamGetSize : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x06);

    virtual HRESULT GetSize(uint64_t* size) noexcept = 0;
};

/// The arithmetic of `Seek`: moves `position` in a stream of `size` bytes and reports it.
inline HRESULT ApplySeek(uint64_t& position, uint64_t size, int64_t offset, uint32_t origin,
                         uint64_t* reported)
{
    if (origin > STREAM_SEEK_END)
        return STG_E_INVALIDFUNCTION;
    const uint64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? position : size;
    const uint64_t target = base + static_cast<uint64_t>(offset);
    if (static_cast<int64_t>(target) < 0)
        return StatusOf(SystemError::NegativeSeek);
    position = target;
    if (reported)
        *reported = target;
    return S_OK;
}
