#include "frame/aligned_io.h"

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "tarvolo/records.h"

#include <algorithm>
#include <limits>

using NPlatform::File;

namespace {

/// Large enough to keep a disk busy; a longer request is bounced in pieces.
constexpr size_t kLargestSpan = 4 * MiB;

bool CanGoDirectly(const File& file, uint64_t offset, const void* address, size_t size)
{
    return !file.IsUnbuffered() || ((offset | size) % kDiskSectorSize == 0 && file.TakesAddress(address));
}

bool RefusesTheBuffer(HRESULT status)
{
    return status == StatusOf(SystemError::InvalidUserBuffer) || status == StatusOf(SystemError::NoAccess);
}

/// The whole sectors around a request.
ByteRange SectorsAround(uint64_t offset, size_t size)
{
    const uint64_t start = RoundDown(offset, kDiskSectorSize);
    return {start, RoundUp(offset + size, kDiskSectorSize) - start};
}

/// The whole sectors around the front of a request.
struct Span {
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

/// A file grows ahead of its contents where it may, and else just far enough.
HRESULT Lengthen(const File& file, FileExtent& extent, uint64_t end)
{
    const uint64_t ahead = extent.growthStep != 0 ? RoundUp(end, extent.growthStep) : end;
    if (ahead != end && Succeeded(file.SetSize(ahead))) {
        extent.length = ahead;
        return S_OK;
    }
    RETURN_IF_FAILED(file.SetSize(end));
    extent.length = end;
    return S_OK;
}

} // namespace

HRESULT AlignedBuffer::Reserve(size_t size)
{
    if (size <= capacity_)
        return S_OK;
    *this = {};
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
    const bool direct = CanGoDirectly(file, offset, buffer.data(), buffer.size());
    HRESULT status = direct ? file.ReadAt(offset, buffer, count) : S_OK;
    if (!direct || RefusesTheBuffer(status))
        status = ReadUnaligned(file, offset, buffer, count);
    RETURN_IF_FAILED(status);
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
    return WriteSectors(file, offset, data, nullptr);
}

HRESULT CDiskImageIOBase::WriteGrowing(const File& file, FileExtent& extent, uint64_t offset, ByteView data)
{
    if (data.empty())
        return S_OK;
    if (!file.IsOpen())
        return E_INVALIDARG;

    // A long write that is cut short may leave the file ending within a sector, and such an image is refused
    // as damaged. So the file is first made long enough, which succeeds whole or not at all. An unbuffered
    // write of whole sectors stops, if at all, at the end of a sector, and needs that only to grow in steps.
    const uint64_t end = RoundUp(offset + data.size(), kDiskSectorSize);
    const bool wholeSectors = file.IsUnbuffered() && (offset | data.size()) % kDiskSectorSize == 0;
    if (end > extent.length && data.size() > kDiskSectorSize && (extent.growthStep != 0 || !wholeSectors))
        RETURN_IF_FAILED(Lengthen(file, extent, end));

    const HRESULT status = WriteWidened(file, extent, offset, data);
    if (Succeeded(status)) {
        extent.contents = std::max(extent.contents, end);
        extent.length = std::max(extent.length, end);
    } else {
        extent.keptBlock.reset(); // What the file holds there is not known any more.
        if (end > extent.contents && Succeeded(file.SetSize(extent.contents)))
            extent.length = extent.contents; // The write's failure is the one to report.
    }
    return status;
}

HRESULT CDiskImageIOBase::WriteGrowing(const File& file, uint64_t& fileSize, uint64_t offset, ByteView data)
{
    FileExtent extent{fileSize, fileSize};
    const HRESULT status = WriteGrowing(file, extent, offset, data);
    fileSize = extent.contents;
    return status;
}

HRESULT CDiskImageIOBase::WriteSectors(const File& file, uint64_t offset, ByteView data, FileExtent* extent)
{
    if (CanGoDirectly(file, offset, data.data(), data.size())) {
        const HRESULT status = file.WriteAt(offset, data);
        if (!RefusesTheBuffer(status)) {
            if (extent && extent->keptBlock &&
                ByteRange{offset, data.size()}.Overlaps({*extent->keptBlock, file.Alignment().block}))
                extent->keptBlock.reset();
            return status;
        }
    }
    return WriteSpan(file, SectorsAround(offset, data.size()), offset, data, extent);
}

/// Some file systems, ext4 among them, take a slow path for a direct write that begins inside one of their
/// blocks that holds no data yet: here it ran at a fifth of the speed. VHD and VDI blocks mostly begin one
/// sector past the start of such a block. So a long write, or one beside space that holds nothing, is widened
/// to whole blocks; the file never grows by more than was asked, since a VHD must end with its footer.
HRESULT CDiskImageIOBase::WriteWidened(const File& file, FileExtent& extent, uint64_t offset, ByteView data)
{
    const ByteRange sectors = SectorsAround(offset, data.size());
    const uint64_t block = file.Alignment().block;
    const uint64_t end = offset + data.size();
    const uint64_t start = RoundDown(offset, block);
    uint64_t stop = RoundUp(end, block);
    if (stop > std::max(extent.length, sectors.End()))
        stop = sectors.End();

    const bool aroundIsFree =
        std::min(offset, extent.contents) <= start && (stop == end || extent.contents <= end);
    const bool widens = file.IsUnbuffered() && (start != sectors.offset || stop != sectors.End()) &&
                        (data.size() >= block || aroundIsFree);
    if (!widens)
        return WriteSectors(file, offset, data, &extent);
    return WriteSpan(file, {start, stop - start}, offset, data, &extent);
}

/// Writes whole sectors from the bounce buffer: `data` in its place, and around it what the file holds there.
HRESULT CDiskImageIOBase::WriteSpan(const File& file, ByteRange span, uint64_t offset, ByteView data,
                                    FileExtent* extent)
{
    const uint64_t end = offset + data.size();
    const uint64_t block = file.Alignment().block;
    for (uint64_t start = span.offset; start < span.End(); start += kLargestSpan) {
        const ByteRange piece{start, std::min<uint64_t>(span.End() - start, kLargestSpan)};
        RETURN_IF_FAILED(EnsureBuffer(piece.size));
        const MutableByteView sectors = bounce_.First(piece.size);
        const uint64_t newStart = std::clamp(offset, piece.offset, piece.End());
        const uint64_t newEnd = std::clamp(end, piece.offset, piece.End());

        // Only the sectors that the new bytes do not cover are read.
        const ByteRange head{piece.offset, RoundUp(newStart, kDiskSectorSize) - piece.offset};
        const uint64_t tailStart = RoundDown(newEnd, kDiskSectorSize);
        const ByteRange tail{tailStart, piece.End() - tailStart};
        if (tail.offset < head.End()) {
            RETURN_IF_FAILED(ReadEdge(file, piece, sectors, extent));
        } else {
            RETURN_IF_FAILED(ReadEdge(file, head, sectors.first(head.size), extent));
            RETURN_IF_FAILED(ReadEdge(file, tail, sectors.last(tail.size), extent));
        }
        // Not std::ranges::copy: from const bytes to others, this library copies that byte by byte.
        const ByteView fresh = data.subspan(newStart - offset, newEnd - newStart);
        std::copy(fresh.begin(), fresh.end(), sectors.subspan(newStart - piece.offset).begin());
        RETURN_IF_FAILED(file.WriteAt(piece.offset, sectors));

        if (!extent || !file.IsUnbuffered())
            continue;
        if (extent->keptBlock && piece.Overlaps({*extent->keptBlock, block}))
            extent->keptBlock.reset();
        if (piece.End() % block == 0 && piece.size >= block && Succeeded(extent->keptBytes.Reserve(block))) {
            std::ranges::copy(sectors.last(block), extent->keptBytes.First(block).begin());
            extent->keptBlock = piece.End() - block;
        }
    }
    return S_OK;
}

/// Reads what the file holds in a range of whole sectors; zeros where it ends or where the extent's contents
/// end.
HRESULT CDiskImageIOBase::ReadEdge(const File& file, ByteRange edge, MutableByteView buffer,
                                   const FileExtent* extent)
{
    const uint64_t block = file.Alignment().block;
    if (extent && extent->keptBlock && *extent->keptBlock <= edge.offset &&
        edge.End() <= *extent->keptBlock + block) {
        std::ranges::copy(extent->keptBytes.First(block).subspan(edge.offset - *extent->keptBlock, edge.size),
                          buffer.begin());
        return S_OK;
    }

    const uint64_t zerosFrom = extent ? extent->contents : std::numeric_limits<uint64_t>::max();
    const uint64_t stored = edge.offset < zerosFrom ? std::min(edge.size, zerosFrom - edge.offset) : 0;
    size_t count = 0;
    if (stored != 0) {
        // The edge lies anywhere in the bounce buffer, whose address may not suit the file there.
        RETURN_IF_FAILED(edge_.Reserve(edge.size));
        const MutableByteView read = edge_.First(RoundUp(stored, kDiskSectorSize));
        RETURN_IF_FAILED(file.ReadAt(edge.offset, read, count));
        std::ranges::copy(read.first(count), buffer.begin());
    }
    FillWithZeros(buffer.subspan(count));
    return S_OK;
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

        const size_t delivered = count > span.skip ? std::min(count - span.skip, span.payload) : 0;
        std::ranges::copy(sectors.subspan(span.skip, delivered), buffer.subspan(done).begin());
        done += delivered;
        if (delivered < span.payload)
            break;
    }
    return S_OK;
}
