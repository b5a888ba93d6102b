/*
 * Sorts the sequential writes of an extraction by offset: bytes before the window are dropped,
 * bytes in it go to the caller, and bytes behind it may stay for the next read. SetWindow comes
 * first, then TakeBufferHit serves what the last read left, and WriteRangeWindow handles what the
 * library writes for the rest. The buffer accepts only bytes that follow on from its start, so
 * Rearm and the writes must agree on the offset.
 */
#include "archive/mount/read_window.h"

#include <utility>

namespace NDV7Z {
namespace {

constexpr size_t kDefaultReadAhead = 2 * MiB;
constexpr size_t kLongestReadAhead = 10 * MiB;

} // namespace

void ExtractBuffer::ExtractBufferInit(ArchiveKind kind)
{
    *this = {};
    keepsOneWrite_ = kind == ArchiveKind::Wim || kind == ArchiveKind::Qpa;
    limit_ = keepsOneWrite_ ? 0 : kDefaultReadAhead;
    data_.reserve(limit_);
}

HRESULT ExtractBuffer::ExtractBufferWrite(ByteView data, uint64_t position)
{
    if (keepsOneWrite_) {
        if (position == start_)
            data_.assign(data.begin(), data.end());
        return EXTRACT_WINDOW_FULL;
    }
    if (data_.size() >= limit_ || position != start_ + data_.size())
        return EXTRACT_WINDOW_FULL;
    const ByteView taken = data.first(std::min(data.size(), limit_ - data_.size()));
    data_.insert(data_.end(), taken.begin(), taken.end());
    return data_.size() < limit_ ? S_OK : EXTRACT_WINDOW_FULL;
}

void ExtractBuffer::ExtractBufferSetRange(uint64_t from, uint64_t to)
{
    if (keepsOneWrite_)
        return;
    data_.clear();
    // A range that begins behind the start would leave a gap, so nothing is taken. With the start
    // at 1100, a range from 0 to 5000 gives a limit of 3900.
    if (from > start_)
        limit_ = 0;
    else
        limit_ = to <= start_ ? kDefaultReadAhead : std::min<uint64_t>(to - start_, kLongestReadAhead);
    data_.reserve(limit_);
}

void ExtractBuffer::Rearm(uint64_t start)
{
    start_ = start;
    data_.clear();
}

ByteView ExtractBuffer::From(uint64_t offset) const
{
    const bool holds = offset >= start_ && offset - start_ < data_.size();
    return holds ? ByteView(data_).subspan(offset - start_) : ByteView();
}

void ReadWindowState::SetWindow(uint64_t offset, MutableByteView target)
{
    cursor = target;
    windowStart = offset;
    windowEnd = offset + target.size();
}

void ReadWindowState::TakeBufferHit()
{
    // The window now begins behind the delivered bytes, so the library has to supply only the
    // remainder.
    windowStart += Deliver(buffer.From(windowStart));
    if (!IsComplete())
        buffer.Rearm(windowEnd);
}

HRESULT ReadWindowState::WriteRangeWindow(const void* data, uint32_t size)
{
    if (!writingEnabled)
        return S_OK;
    const uint64_t position = std::exchange(outputPosition, outputPosition + size);
    if (outputPosition <= windowStart)
        return S_OK;
    if (!data && size != 0)
        return E_FAIL;

    // With a window of 100 bytes at 1000, a first write of 4096 bytes loses 1000, delivers 100 and
    // offers 2996 to the buffer at offset 1100.
    ByteView rest = BytesAt(data, size).subspan(windowStart > position ? windowStart - position : 0);
    rest = rest.subspan(Deliver(rest));
    if (rest.empty())
        return S_OK;
    return overflowAllowed ? buffer.ExtractBufferWrite(rest, outputPosition - rest.size())
                           : EXTRACT_WINDOW_FULL;
}

size_t ReadWindowState::Deliver(ByteView data)
{
    const size_t size = std::min(data.size(), cursor.size());
    std::copy_n(data.data(), size, cursor.data());
    cursor = cursor.subspan(size);
    return size;
}

} // namespace NDV7Z
