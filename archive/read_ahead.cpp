#include "archive/read_ahead.h"

namespace NDV7Z {
namespace {

/// A window begins this small, and doubles while the reads go on through the file, as far as
/// `kLongestWindow`: a reader that jumps about reads little that it does not use.
constexpr size_t kFirstWindow = 4 * KiB;
constexpr size_t kLongestWindow = 128 * KiB;
/// A read at least this long goes straight to the caller's memory.
constexpr size_t kLongRead = kLongestWindow / 2;

} // namespace

void ReadAheadFile::Forget()
{
    windowStart_ = 0;
    windowSize_ = 0;
    nextWindow_ = kFirstWindow;
}

size_t ReadAheadFile::Take(uint64_t offset, MutableByteView buffer) const
{
    if (offset < windowStart_ || offset - windowStart_ >= windowSize_)
        return 0;
    const size_t within = static_cast<size_t>(offset - windowStart_);
    const size_t count = std::min(windowSize_ - within, buffer.size());
    std::copy_n(window_.data() + within, count, buffer.data());
    return count;
}

HRESULT ReadAheadFile::Fill(uint64_t offset, size_t wanted)
{
    // From inside the window, or from a little way behind it.
    const bool goesOn =
        windowSize_ != 0 && offset >= windowStart_ && offset - windowStart_ < windowSize_ + nextWindow_;
    nextWindow_ = goesOn ? std::min(nextWindow_ * 2, kLongestWindow) : kFirstWindow;
    windowSize_ = 0;
    if (window_.empty())
        window_.resize(kLongestWindow);
    size_t count = 0;
    RETURN_IF_FAILED(file_.ReadAt(offset, std::span(window_).first(std::max(nextWindow_, wanted)), count));
    windowStart_ = offset;
    windowSize_ = count;
    return S_OK;
}

HRESULT ReadAheadFile::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    done = Take(offset, buffer);
    if (done == buffer.size())
        return S_OK;
    // A read that the window holds only in part fills it anew from the read's start, so that the next one
    // finds what lies behind it. A failure to read ahead, say into a part of a set that is missing, is left
    // to a read of what was asked for.
    if (buffer.size() < kLongRead && Succeeded(Guarded([&] { return Fill(offset, buffer.size()); }))) {
        done = Take(offset, buffer);
        return S_OK;
    }
    size_t more = 0;
    const HRESULT status = file_.ReadAt(offset + done, buffer.subspan(done), more);
    if (Failed(status) && done == 0)
        return status;
    done += more;
    return S_OK;
}

} // namespace NDV7Z
