#include "archivelib/rar/rar5_decoder.h"

namespace NRar::V5 {
namespace {

/// A filter number: two bits of count less one, then that many bytes, the least significant first.
uint32_t TakeFilterNumber(BitReader& bits)
{
    const unsigned count = bits.Take(2) + 1;
    uint32_t number = 0;
    for (unsigned index = 0; index < count; ++index)
        number |= bits.Take(8) << (8 * index);
    return number;
}

FilterKind KindOf(FilterType type)
{
    switch (type) {
    case FilterType::Delta: return FilterKind::Delta;
    case FilterType::X86Calls: return FilterKind::X86Calls;
    case FilterType::X86CallsAndJumps: return FilterKind::X86CallsAndJumps;
    default: return FilterKind::Arm;
    }
}

} // namespace

HRESULT CDecoder::SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept
{
    if (!data || size < 2)
        return E_INVALIDARG;
    constexpr unsigned kLargestPower = 63 - 18;
    constexpr unsigned kFractionShift = 3;
    constexpr uint64_t kFractions = 32;
    const uint64_t whole = data[0] <= kLargestPower ? kSmallestDictionary << data[0] : UINT64_MAX / 2;
    dictionary_ = whole + whole / kFractions * (data[1] >> kFractionShift);
    continuesStream_ = data[1] & kPropertyContinues;
    version_ = data[1] & kPropertyVersion1 ? 1 : 0;
    return S_OK;
}

HRESULT CDecoder::ReadyForItem()
{
    if (dictionary_ > kLargestDictionary)
        return E_NOTIMPL;
    if (!continuesStream_ || !streamBegun_) {
        // Matches within the reach of the older versions cost no more memory than the output needs anyway.
        BeginStream(std::max(dictionary_, kDictionarySize));
        lz_.Reset(version_);
        streamBegun_ = true;
    } else {
        window_.Extend(dictionary_);
    }
    inBlock_ = false;
    return S_OK;
}

HRESULT CDecoder::EndItem(BitReader& bits, uint64_t begin, uint64_t end)
{
    // An empty item may still hold blocks, whose codes the next item of the stream may use.
    if (begin == end && !itemEnded_)
        RETURN_IF_FAILED(DecodeUpTo(bits, end + 1));
    // The next item of the stream begins where this one ends; a last match beyond it is damage.
    streamStatus_ = window_.Position() == end ? S_OK : S_FALSE;
    return S_OK;
}

/// Or up to the end of the item.
HRESULT CDecoder::DecodeUpTo(BitReader& bits, uint64_t limit)
{
    window_.MakeRoom();
    while (!itemEnded_ && window_.Position() < limit) {
        if (!inBlock_) {
            RETURN_IF_FAILED(BeginBlock(bits));
            continue;
        }
        const LzEvent event = lz_.Decode(bits, window_, limit, blockEnd_);
        RETURN_IF_FAILED(bits.Status());
        switch (event) {
        case LzEvent::LimitReached: break;
        case LzEvent::EndOfBlock: RETURN_IF_FAILED(EndBlock(bits)); break;
        case LzEvent::FilterRecord: RETURN_IF_FAILED(ReadFilter(bits)); break;
        case LzEvent::Damaged: return S_FALSE;
        }
    }
    return S_OK;
}

HRESULT CDecoder::BeginBlock(BitReader& bits)
{
    const uint8_t flags = bits.TakeByte();
    const uint8_t check = bits.TakeByte();
    const unsigned sizeBytes = (flags >> kBlockSizeBytesShift & 3) + 1;
    if (sizeBytes > kMostBlockSizeBytes)
        return S_FALSE;
    uint8_t expected = kBlockCheckSeed ^ flags;
    uint64_t size = 0;
    for (unsigned index = 0; index < sizeBytes; ++index) {
        const uint8_t byte = bits.TakeByte();
        expected ^= byte;
        size |= uint64_t{byte} << (8 * index);
    }
    RETURN_IF_FAILED(bits.Status());
    if (check != expected)
        return S_FALSE;

    const uint64_t start = bits.BitsTaken();
    const unsigned lastByteBits = (flags & kBlockLastByteBitsMask) + 1;
    blockEnd_ = size == 0 ? start : start + 8 * (size - 1) + lastByteBits;
    lastBlock_ = flags & kBlockIsLast;
    if (flags & kBlockHasTables) {
        if (!lz_.ReadCodes(bits))
            return S_FALSE;
    } else if (!lz_.HasCodes()) {
        return S_FALSE;
    }
    RETURN_IF_FAILED(bits.Status());
    inBlock_ = true;
    return S_OK;
}

HRESULT CDecoder::EndBlock(BitReader& bits)
{
    // The next block begins at the byte after the end; this one must not have run into it.
    if (bits.BitsTaken() > (blockEnd_ + 7) / 8 * 8)
        return S_FALSE;
    bits.SkipToByte();
    inBlock_ = false;
    itemEnded_ = lastBlock_;
    return S_OK;
}

HRESULT CDecoder::ReadFilter(BitReader& bits)
{
    const uint64_t begin = window_.Position() + TakeFilterNumber(bits);
    uint32_t length = TakeFilterNumber(bits);
    const auto type = static_cast<FilterType>(bits.Take(kFilterTypeBits));
    const uint32_t channels = type == FilterType::Delta ? bits.Take(kChannelBits) + 1 : 0;
    RETURN_IF_FAILED(bits.Status());
    if (type > FilterType::Arm)
        return E_NOTIMPL;
    if (length > kLongestFilter)
        length = 0;
    return filters_.Add(begin, begin + length, {KindOf(type), {channels, 0}, /*placesWrap=*/true});
}

} // namespace NRar::V5
