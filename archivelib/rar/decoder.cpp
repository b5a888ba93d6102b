/*
 * Fills the window from an item's bits by giving each block to the LZ or the PPMd decoder and
 * acting on the event that comes back. `block_` outlives a call, so decoding can stop in mid-block
 * at a limit or a filter record and go on there later.
 */
#include "archivelib/rar/decoder.h"

namespace NRar {

HRESULT CDecoder::SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept
{
    if (!data || size == 0)
        return E_INVALIDARG;
    continuesStream_ = *data & 1;
    return S_OK;
}

HRESULT CDecoder::ReadyForItem()
{
    // A continuing item may start inside a block left open, so `block_` is kept as well.
    if (!continuesStream_) {
        BeginStream(kDictionarySize);
        lz_.Reset();
        ppm_.Reset();
        block_ = nullptr;
    }
    return S_OK;
}

HRESULT CDecoder::EndItem(BitReader& bits, uint64_t /*begin*/, uint64_t end)
{
    // The item is complete: whatever is wrong behind it concerns only those that follow.
    streamStatus_ = ReadEndMark(bits, end);
    return S_OK;
}

HRESULT CDecoder::ReadEndMark(BitReader& bits, uint64_t end)
{
    // One further, so that the loop runs once more and meets the mark. With an end of 100, the
    // mark leaves the position at 100; a literal instead makes it 101, hence S_FALSE.
    RETURN_IF_FAILED(DecodeUpTo(bits, end + 1));
    return itemEnded_ && window_.Position() == end ? S_OK : S_FALSE;
}

/// Or up to the end of the item.
HRESULT CDecoder::DecodeUpTo(BitReader& bits, uint64_t limit)
{
    window_.MakeRoom();
    while (!itemEnded_ && window_.Position() < limit) {
        const HRESULT status = DecodeToNextEvent(bits, limit);
        // Asked first: zeros made up beyond the end can look like damage, and would hide a failure
        // of the stream.
        RETURN_IF_FAILED(bits.Status());
        RETURN_IF_FAILED(status);
    }
    return S_OK;
}

HRESULT CDecoder::DecodeToNextEvent(BitReader& bits, uint64_t limit)
{
    if (!block_) {
        bits.SkipToByte();
        // Peeked at, not taken, since `Begin` reads the head from its first byte.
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
