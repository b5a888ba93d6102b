/*
 * Drives one item from packed input to output: the derived decoder fills the window, and the
 * filters write from it in turn until the item ends. streamStatus_ carries the outcome over to the
 * items that continue the stream.
 */
#include "archivelib/rar/stream_decoder.h"

using namespace NSevenZip;

namespace NRar {

HRESULT StreamDecoder::Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                            const uint64_t* outSize, ICompressProgressInfo* progress) noexcept
{
    if (!in || !out)
        return E_INVALIDARG;
    return Guarded([&] {
        if (const HRESULT status = ReadyForItem(); status != S_OK) {
            streamStatus_ = status;
            return status;
        }
        BitReader bits(*in, inSize ? *inSize : UINT64_MAX);
        // An empty item without input succeeds even when the stream has gone wrong before it.
        if (outSize && *outSize == 0 && bits.AtEnd())
            return S_OK;
        RETURN_IF_FAILED(streamStatus_);

        // Set ahead of decoding, so that leaving early in any way bars the items that would
        // continue the stream.
        streamStatus_ = S_FALSE;
        const HRESULT status =
            DecodeItem(bits, *out, outSize ? std::optional(*outSize) : std::nullopt, progress);
        if (status == E_NOTIMPL)
            streamStatus_ = status;
        return status;
    });
}

void StreamDecoder::BeginStream(uint64_t reach)
{
    window_.Clear(reach);
    filters_.Reset();
    streamStatus_ = S_OK;
}

HRESULT StreamDecoder::DecodeItem(BitReader& bits, ISequentialOutStream& out, std::optional<uint64_t> size,
                                  ICompressProgressInfo* progress)
{
    const uint64_t begin = window_.Position();
    // The inner bound keeps the sum from overflowing; without a size, the end becomes UINT64_MAX.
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
    // Fails an item that ended short of its size or left a filter still waiting for bytes.
    if (filters_.WrittenUpTo() != end || window_.Position() < end)
        return S_FALSE;
    return EndItem(bits, begin, end);
}

} // namespace NRar
