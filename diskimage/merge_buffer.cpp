#include "diskimage/merge_buffer.h"

#include "frame/bytes.h"

#include <algorithm>

namespace {

constexpr uint64_t kMergedPiece = 4 * MiB;
/// Small, since a comparison mostly ends in its first piece.
constexpr uint64_t kComparedPiece = 64 * KiB;

} // namespace

HRESULT MergeBuffer::WriteMerged(ByteSpace& file, uint64_t target, ByteRange range, const DiskReader& disk,
                                 uint64_t dataOffset, ByteView data)
{
    if (data.size() == range.size)
        return file.WriteAt(target, data);

    RETURN_IF_FAILED(buffer_.Reserve(std::min(range.size, kMergedPiece)));
    for (uint64_t start = range.offset; start < range.End(); start += kMergedPiece) {
        const uint64_t end = std::min(start + kMergedPiece, range.End());
        const uint64_t newStart = std::clamp(dataOffset, start, end);
        const uint64_t newEnd = std::clamp(dataOffset + data.size(), start, end);

        const MutableByteView piece = buffer_.First(end - start);
        RETURN_IF_FAILED(disk(start, piece.first(newStart - start)));
        // Not std::ranges::copy: from const bytes to others, this library copies that byte by byte.
        const ByteView fresh = data.subspan(newStart - dataOffset, newEnd - newStart);
        std::copy(fresh.begin(), fresh.end(), piece.subspan(newStart - start).begin());
        RETURN_IF_FAILED(disk(newEnd, piece.last(end - newEnd)));
        RETURN_IF_FAILED(file.WriteAt(target + (start - range.offset), piece));
    }
    return S_OK;
}

template <class Matches>
HRESULT MergeBuffer::Compare(const DiskReader& disk, ByteRange range, bool& same, Matches&& matches)
{
    RETURN_IF_FAILED(buffer_.Reserve(kComparedPiece));
    same = true;
    for (uint64_t done = 0; same && done < range.size; done += kComparedPiece) {
        const MutableByteView piece = buffer_.First(std::min(range.size - done, kComparedPiece));
        RETURN_IF_FAILED(disk(range.offset + done, piece));
        same = matches(done, piece);
    }
    return S_OK;
}

HRESULT MergeBuffer::ReadsAs(const DiskReader& disk, uint64_t offset, ByteView data, bool& same)
{
    return Compare(disk, {offset, data.size()}, same, [&](uint64_t done, ByteView piece) {
        return TextOf(piece) == TextOf(data.subspan(done, piece.size()));
    });
}

HRESULT MergeBuffer::ReadsAsZeros(const DiskReader& disk, ByteRange range, bool& zeros)
{
    return Compare(disk, range, zeros, [](uint64_t, ByteView piece) { return IsAllZeros(piece); });
}
