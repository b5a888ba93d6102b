/*
 * Moves bytes between memory and a file without asking the caller to respect the file's alignment.
 * A request goes to the system as it is where the file allows that; otherwise it is cut into spans
 * of whole sectors that pass through one bounce buffer. Reads and writes share that buffer, so
 * nothing in it outlasts a call.
 */
#include "diskimage/aligned_io.h"

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "tarvolo/records.h"

using NPlatform::File;

namespace {

/// Large enough to keep a disk busy; a longer request is bounced in pieces.
constexpr size_t kLargestSpan = 4 * MiB;

bool CanGoDirectly(const File& file, uint64_t offset, size_t size)
{
    // The sector size is a power of two, so the combined value has its low bits clear only if
    // offset and size both do. The address of the buffer is not tested here; the system's refusal
    // shows that.
    return !file.IsUnbuffered() || (offset | size) % kDiskSectorSize == 0;
}

bool RefusesTheBuffer(HRESULT status)
{
    return status == StatusOf(SystemError::InvalidUserBuffer) || status == StatusOf(SystemError::NoAccess);
}

/// The whole sectors around the front of a request.
struct Span {
    // Members are initialised in the order of their declaration, and each builds on those before
    // it. With sectors of 512 bytes, 1000 bytes at offset 700 give start 512, skip 188, payload
    // 1000 and size 1536. The payload leaves room for the skip, so `size` stays within 4 MiB.
    Span(uint64_t offset, size_t requested)
        : start(RoundDown(offset, kDiskSectorSize)), skip(offset - start),
          payload(std::min(requested, kLargestSpan - skip)), size(RoundUp(skip + payload, kDiskSectorSize))
    {
    }

    uint64_t start;
    size_t skip;
    size_t payload;
    size_t size;
};

} // namespace

HRESULT AlignedBuffer::Reserve(size_t size)
{
    if (size <= capacity_)
        return S_OK;
    *this = {};
    // `aligned_alloc` wants a multiple of the alignment. The old memory is already freed, so the
    // two never exist side by side.
    const size_t capacity = RoundUp(size, NPlatform::kBufferAlignment);
    data_.reset(static_cast<uint8_t*>(std::aligned_alloc(NPlatform::kBufferAlignment, capacity)));
    if (!data_)
        return E_OUTOFMEMORY;
    capacity_ = capacity;
    return S_OK;
}

HRESULT CDiskImageIOBase::ReadAt(const File& file, uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = 0;
    if (buffer.empty())
        return S_OK;
    if (!file.IsOpen())
        return E_INVALIDARG;

    size_t count = 0;
    const bool direct = CanGoDirectly(file, offset, buffer.size());
    HRESULT status = direct ? file.ReadAt(offset, buffer, count) : S_OK;
    // A request refused for its buffer starts over from its first byte, through the bounce buffer.
    if (!direct || RefusesTheBuffer(status))
        status = ReadUnaligned(file, offset, buffer, count);
    RETURN_IF_FAILED(status);
    // Set only on success: pieces read before a failure may have left `count` above 0.
    done = count;
    return S_OK;
}

HRESULT CDiskImageIOBase::ReadExactAt(const File& file, uint64_t offset, MutableByteView buffer,
                                      HRESULT tooShort)
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadAt(file, offset, buffer, done));
    return done == buffer.size() ? S_OK : tooShort;
}

HRESULT CDiskImageIOBase::ReadPaddedAt(const File& file, uint64_t offset, MutableByteView buffer)
{
    size_t done = 0;
    RETURN_IF_FAILED(ReadAt(file, offset, buffer, done));
    FillWithZeros(buffer.subspan(done));
    return S_OK;
}

HRESULT CDiskImageIOBase::WriteAt(const File& file, uint64_t offset, ByteView data)
{
    if (data.empty())
        return S_OK;
    if (!file.IsOpen())
        return E_INVALIDARG;

    if (CanGoDirectly(file, offset, data.size())) {
        const HRESULT status = file.WriteAt(offset, data);
        if (!RefusesTheBuffer(status))
            return status;
    }
    return WriteUnaligned(file, offset, data);
}

HRESULT CDiskImageIOBase::WriteGrowing(const File& file, uint64_t& fileSize, uint64_t offset, ByteView data)
{
    const uint64_t end = RoundUp(offset + data.size(), kDiskSectorSize);
    // Growth is judged by whole sectors: with sectors of 512 bytes and a file of 1536, 100 bytes
    // at offset 1400 are a plain write.
    if (end <= fileSize || data.empty())
        return WriteAt(file, offset, data);

    // A long write that is cut short may leave the file ending within a sector, and such an image is refused
    // as damaged. A change of size is made whole or not at all.
    if (data.size() > kDiskSectorSize)
        RETURN_IF_FAILED(file.SetSize(end));
    const HRESULT status = WriteAt(file, offset, data);
    if (Succeeded(status))
        fileSize = end;
    else
        std::ignore = file.SetSize(fileSize); // The write's failure is the one to report.
    return status;
}

HRESULT CDiskImageIOBase::ReadUnaligned(const File& file, uint64_t offset, MutableByteView buffer,
                                        size_t& done)
{
    for (done = 0; done < buffer.size();) {
        const Span span(offset + done, buffer.size() - done);
        RETURN_IF_FAILED(EnsureBuffer(span.size));
        const MutableByteView sectors = bounce_.First(span.size);
        size_t count = 0;
        RETURN_IF_FAILED(file.ReadAt(span.start, sectors, count));

        // If the file ends at 1112, a span with start 512 and skip 188 reads 600 bytes, of which
        // 412 belong to the request. A count that ends within the skip delivers nothing.
        const size_t delivered = count > span.skip ? std::min(count - span.skip, span.payload) : 0;
        std::ranges::copy(sectors.subspan(span.skip, delivered), buffer.subspan(done).begin());
        done += delivered;
        if (delivered < span.payload)
            break;
    }
    return S_OK;
}

HRESULT CDiskImageIOBase::WriteUnaligned(const File& file, uint64_t offset, ByteView data)
{
    while (!data.empty()) {
        const Span span(offset, data.size());
        RETURN_IF_FAILED(EnsureBuffer(span.size));
        const MutableByteView sectors = bounce_.First(span.size);
        // Some bytes of these sectors lie outside the request, so they are read first and written
        // back as they were, or as zeros beyond the end of the file. A piece of whole sectors
        // needs no read.
        if (span.payload != span.size) {
            size_t count = 0;
            RETURN_IF_FAILED(file.ReadAt(span.start, sectors, count));
            FillWithZeros(sectors.subspan(count));
        }
        std::ranges::copy(data.first(span.payload), sectors.subspan(span.skip).begin());
        RETURN_IF_FAILED(file.WriteAt(span.start, sectors));
        offset += span.payload;
        data = data.subspan(span.payload);
    }
    return S_OK;
}
