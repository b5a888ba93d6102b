/*
 * Spreads one output stream over volumes that are got from the callback on first use. Write cuts
 * its data at the volume borders, and WriteInVolume then fills up the volumes before the target,
 * holds the target and writes there. FillVolumes and HoldVolume keep the held volumes an unbroken
 * run from index 0, which is why a volume is held only after those before it.
 */
#include "archive/multi_out_stream.h"

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/stream_io.h"

#include <functional>

namespace NDV7Z {

HRESULT CMultiOutStream::Write(const void* data, uint32_t size, uint32_t* processed) noexcept
{
    SetOptional(processed, 0);
    if (size != 0 && !data)
        return E_INVALIDARG;
    return Guarded([&] {
        RETURN_IF_FAILED(ForEachBlock(position_, BytesAt(data, size), volumeSize_,
                                      std::bind_front(&CMultiOutStream::WriteInVolume, this)));
        SetOptional(processed, size);
        return S_OK;
    });
}

HRESULT CMultiOutStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) noexcept
{
    return origin > STREAM_SEEK_END ? E_INVALIDARG
                                    : ApplySeek(position_, length_, offset, origin, newPosition);
}

HRESULT CMultiOutStream::SetSize(uint64_t newSize) noexcept
{
    return Guarded([&] {
        // From an empty stream with volumes of 100 bytes, a size of 250 makes two full volumes and
        // sets the third to 50. A size of 200 ends at a border, and no empty third volume is asked
        // for.
        const uint64_t last = newSize / volumeSize_;
        RETURN_IF_FAILED(FillVolumes(last));
        length_ = newSize;
        if (newSize % volumeSize_ == 0)
            return S_OK;
        RETURN_IF_FAILED(HoldVolume(last));
        return volumes_[last]->SetSize(newSize % volumeSize_);
    });
}

HRESULT CMultiOutStream::WriteInVolume(uint64_t index, uint64_t offset, ByteView data)
{
    RETURN_IF_FAILED(FillVolumes(index));
    RETURN_IF_FAILED(HoldVolume(index));
    IOutStream& volume = *volumes_[index];
    RETURN_IF_FAILED(SeekTo(volume, offset));

    uint32_t written = 0;
    const HRESULT status = volume.Write(data.data(), static_cast<uint32_t>(data.size()), &written);
    // Counted before the status is looked at, so that position and length also cover the part that
    // a failed call has written.
    position_ += written;
    length_ = std::max(length_, position_);
    RETURN_IF_FAILED(status);
    return written == data.size() ? S_OK : E_FAIL;
}

HRESULT CMultiOutStream::FillVolumes(uint64_t count)
{
    // The one that holds the end so far is filled up too, or all that follows it would be misplaced.
    for (uint64_t index = length_ / volumeSize_; index < count; ++index) {
        RETURN_IF_FAILED(HoldVolume(index));
        RETURN_IF_FAILED(volumes_[index]->SetSize(volumeSize_));
    }
    return S_OK;
}

/// Every volume before it is held.
HRESULT CMultiOutStream::HoldVolume(uint64_t index)
{
    if (index < volumes_.size())
        return S_OK;
    ComPtr<IOutStream> volume;
    RETURN_IF_FAILED(callback_->GetOutStream(static_cast<uint32_t>(index + 1), volume.Put()));
    if (!volume)
        return E_FAIL;
    volumes_.push_back(std::move(volume));
    return S_OK;
}

} // namespace NDV7Z
