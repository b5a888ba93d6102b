/*
 * Turns decoders that deliver blocks of samples into sources readable at any byte offset. A read
 * loads the block around its position, by decoding on or by seeking, and copies from it until the
 * buffer is full. The file cursor serves the other side, giving the decoding libraries a position
 * and error results in place of exceptions.
 */
#include "cdimage/audio/decoder.h"

#include "tarvolo/streams.h"

#include <cstdio>

namespace NISO {
namespace {

/// Years of sound. It keeps the sizes of a whole disc's files far from overflowing.
constexpr uint64_t kMostSamples = uint64_t{1} << 48;

} // namespace

HRESULT AudioDecoder::SetTotalSamples(uint64_t count)
{
    if (count > kMostSamples)
        return E_FAIL;
    totalSamples_ = count;
    return S_OK;
}

HRESULT AudioDecoder::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    buffer = Clip(offset, buffer);
    for (done = 0; done < buffer.size();) {
        // Offsets need not fall on a sample. Byte 4098 lies in sample 1024; in a block that starts
        // at sample 1000, copying begins at byte 98.
        const uint64_t position = offset + done;
        RETURN_IF_FAILED(LoadBlockOf(position / sizeof(StereoSample)));
        const ByteView ready =
            BytesOf(spill_.samples).subspan(position - spill_.firstSample * sizeof(StereoSample));
        const size_t size = std::min(ready.size(), buffer.size() - done);
        std::copy_n(ready.data(), size, &buffer[done]);
        done += size;
    }
    return S_OK;
}

HRESULT AudioDecoder::ReadFilledAt(uint64_t offset, MutableByteView buffer, size_t& done)
{
    // The qualified name matters: overrides of `ReadAt` call this method, and a virtual call would
    // lead back to them without end.
    RETURN_IF_FAILED(AudioDecoder::ReadAt(offset, buffer, done));
    FillWithZeros(buffer.subspan(done));
    done = buffer.size();
    return S_OK;
}

HRESULT AudioDecoder::LoadBlockOf(uint64_t sample)
{
    // A failed decode can leave samples in the block, so it counts only while `nextSample_` is
    // set.
    if (nextSample_ && spill_.Holds(sample))
        return S_OK;
    // Cleared before decoding, so each early return below leaves the position unknown and the next
    // load seeks. As it starts at 0, reading from the beginning needs no seek.
    const bool follows = std::exchange(nextSample_, std::nullopt) == sample;
    spill_.samples.clear();
    RETURN_IF_FAILED(follows ? DecodeNext(spill_) : SeekAndDecode(sample, spill_));
    // Without this check, a block that misses the sample would send `ReadAt` outside its samples.
    if (!spill_.Holds(sample))
        return E_FAIL;
    nextSample_ = spill_.End();
    return S_OK;
}

bool FileCursor::Seek(int64_t offset, int origin) noexcept
{
    static_assert(SEEK_SET == STREAM_SEEK_SET && SEEK_CUR == STREAM_SEEK_CUR && SEEK_END == STREAM_SEEK_END);
    return Succeeded(ApplySeek(position_, Size(), offset, static_cast<uint32_t>(origin), nullptr));
}

std::optional<size_t> FileCursor::Read(void* buffer, size_t size) noexcept
{
    size_t done = 0;
    if (Failed(Guarded([&] { return file_->ReadAt(position_, MutableBytesAt(buffer, size), done); })))
        return std::nullopt;
    // Moves only after success; a failed read leaves the position where it was.
    position_ += done;
    return done;
}

} // namespace NISO
