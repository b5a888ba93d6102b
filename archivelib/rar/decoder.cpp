#include "archivelib/rar/decoder.h"

using namespace NSevenZip;

namespace NRar {

HRESULT CDecoder::SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept
{
    if (!data || size == 0)
        return E_INVALIDARG;
    continuesStream_ = *data & 1;
    return S_OK;
}

HRESULT CDecoder::Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                       const uint64_t* outSize, ICompressProgressInfo* progress) noexcept
{
    if (!in || !out)
        return E_INVALIDARG;
    return Guarded([&] {
        if (!continuesStream_)
            BeginStream();
        BitReader bits(*in, inSize ? *inSize : UINT64_MAX);
        if (outSize && *outSize == 0 && bits.AtEnd())
            return S_OK;
        RETURN_IF_FAILED(streamStatus_);

        streamStatus_ = S_FALSE;
        const HRESULT status =
            DecodeItem(bits, *out, outSize ? std::optional(*outSize) : std::nullopt, progress);
        if (status == E_NOTIMPL)
            streamStatus_ = status;
        return status;
    });
}

void CDecoder::BeginStream()
{
    window_.Clear(kDictionarySize);
    lz_.Reset();
    ppm_.Reset();
    filters_.Reset();
    block_ = nullptr;
    streamStatus_ = S_OK;
}

HRESULT CDecoder::DecodeItem(BitReader& bits, ISequentialOutStream& out, std::optional<uint64_t> size,
                             ICompressProgressInfo* progress)
{
    const uint64_t begin = window_.Position();
    uint64_t end = begin + std::min(size.value_or(UINT64_MAX), UINT64_MAX - begin);
    filters_.BeginItem(begin);
    itemEnded_ = false;

    while (!itemEnded_ && window_.Position() < end) {
        RETURN_IF_FAILED(DecodeUpTo(bits, std::min(end, window_.Position() + Window::kStep)));
        HRESULT status = filters_.Write(window_, std::min(end, window_.Position()), out);
        const uint64_t read = bits.BytesRead();
        const uint64_t written = filters_.WrittenUpTo() - begin;
        if (status == S_OK && progress)
            status = progress->SetRatioInfo(&read, &written);
        if (status != S_OK)
            return status;
    }
    if (!size)
        end = window_.Position();
    if (filters_.WrittenUpTo() != end)
        return S_FALSE;

    // The item is complete: whatever is wrong behind it concerns only those that follow.
    streamStatus_ = ReadEndMark(bits, end);
    return S_OK;
}

HRESULT CDecoder::ReadEndMark(BitReader& bits, uint64_t end)
{
    RETURN_IF_FAILED(DecodeUpTo(bits, end + 1));
    return itemEnded_ && window_.Position() == end ? S_OK : S_FALSE;
}

/// Or up to the end of the item.
HRESULT CDecoder::DecodeUpTo(BitReader& bits, uint64_t limit)
{
    window_.MakeRoom();
    while (!itemEnded_ && window_.Position() < limit) {
        const HRESULT status = DecodeToNextEvent(bits, limit);
        RETURN_IF_FAILED(bits.Status());
        RETURN_IF_FAILED(status);
    }
    return S_OK;
}

HRESULT CDecoder::DecodeToNextEvent(BitReader& bits, uint64_t limit)
{
    if (!block_) {
        bits.SkipToByte();
        block_ = bits.Peek(8) & kPpmBlock ? static_cast<BlockDecoder*>(&ppm_) : &lz_;
        if (!block_->Begin(bits))
            return S_FALSE;
    }
    const BlockEvent event = block_->Decode(bits, window_, limit);
    if (event == BlockEvent::FilterRecord)
        return filters_.ReadRecord(*block_, bits, window_.Position());
    if (event == BlockEvent::EndOfBlock || event == BlockEvent::EndOfItemAndBlock)
        block_ = nullptr;
    itemEnded_ = event == BlockEvent::EndOfItem || event == BlockEvent::EndOfItemAndBlock;
    return event == BlockEvent::Damaged ? S_FALSE : S_OK;
}

} // namespace NRar
