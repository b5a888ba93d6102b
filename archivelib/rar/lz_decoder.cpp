#include "archivelib/rar/lz_decoder.h"

namespace NRar {
namespace {

uint32_t TakeInSlot(BitReader& bits, Slot slot)
{
    return slot.base + bits.Take(slot.bits);
}

BlockEvent ReadEnd(BitReader& bits)
{
    if (bits.TakeFlag())
        return BlockEvent::EndOfBlock;
    return bits.TakeFlag() ? BlockEvent::EndOfItemAndBlock : BlockEvent::EndOfItem;
}

} // namespace

void LzDecoder::Reset()
{
    wordLengths_ = {};
    distances_ = {};
    length_ = 0;
}

bool LzDecoder::Begin(BitReader& bits)
{
    lowBits_ = 0;
    sameLowBitsLeft_ = 0;
    bits.Take(1); // The kind of the block.
    if (const bool buildsOnPrevious = bits.TakeFlag(); !buildsOnPrevious)
        wordLengths_ = {};
    if (!ReadWordLengths(bits, wordLengths_, /*addsToPrevious=*/true))
        return false;

    ByteReader lengths(wordLengths_);
    const std::array codes{&mainCode_, &distanceCode_, &lowBitsCode_, &lengthCode_};
    for (size_t index = 0; index < codes.size(); ++index) {
        if (!codes[index]->Build(*lengths.Take(kCodeSizes[index])))
            return false;
    }
    return true;
}

BlockEvent LzDecoder::Decode(BitReader& bits, Window& window, uint64_t limit)
{
    while (window.Position() < limit) {
        const unsigned symbol = mainCode_.Decode(bits);
        if (symbol < kSymbolEnd)
            window.Put(static_cast<uint8_t>(symbol));
        else if (symbol == kSymbolEnd)
            return ReadEnd(bits);
        else if (symbol == kSymbolFilter)
            return BlockEvent::FilterRecord;
        else if (!ReadMatch(bits, symbol) || !window.Repeat(distances_.front(), length_))
            return BlockEvent::Damaged;
    }
    return BlockEvent::LimitReached;
}

/// Makes the match that a symbol begins the latest one.
inline bool LzDecoder::ReadMatch(BitReader& bits, unsigned symbol)
{
    if (symbol >= kMainSymbolCount)
        return false;
    if (symbol >= kSymbolFirstMatch) {
        const uint32_t length = TakeInSlot(bits, kLengthSlots[symbol - kSymbolFirstMatch]);
        uint32_t distance = 0;
        if (!ReadDistance(bits, distance))
            return false;
        SetMatch(distance, ShortestMatchAt(distance) + length);
    } else if (symbol >= kSymbolFirstPair) {
        SetMatch(1 + TakeInSlot(bits, kPairDistanceSlots[symbol - kSymbolFirstPair]), kPairLength);
    } else if (symbol >= kSymbolFirstRecent) {
        return ReadRecentMatch(bits, symbol - kSymbolFirstRecent);
    }
    return true;
}

inline bool LzDecoder::ReadRecentMatch(BitReader& bits, unsigned age)
{
    const unsigned slot = lengthCode_.Decode(bits);
    if (slot >= kLengthSlots.size())
        return false;
    length_ = kShortestRecentMatch + TakeInSlot(bits, kLengthSlots[slot]);
    for (; age > 0; --age)
        std::swap(distances_[age], distances_[age - 1]);
    return true;
}

inline bool LzDecoder::ReadDistance(BitReader& bits, uint32_t& distance)
{
    const unsigned index = distanceCode_.Decode(bits);
    if (index >= kDistanceSlots.size())
        return false;
    const Slot slot = kDistanceSlots[index];
    if (slot.bits < kLowBits) {
        distance = 1 + TakeInSlot(bits, slot);
        return true;
    }

    const uint32_t highBits = bits.Take(slot.bits - kLowBits);
    if (sameLowBitsLeft_ > 0)
        --sameLowBitsLeft_;
    else if (const unsigned symbol = lowBitsCode_.Decode(bits); symbol < kSymbolSameLowBits)
        lowBits_ = symbol;
    else if (symbol == kSymbolSameLowBits)
        sameLowBitsLeft_ = kSameLowBitsRun - 1;
    else
        return false;
    distance = 1 + slot.base + (highBits << kLowBits) + lowBits_;
    return true;
}

inline void LzDecoder::SetMatch(uint32_t distance, uint32_t length)
{
    distances_ = {distance, distances_[0], distances_[1], distances_[2]};
    length_ = length;
}

} // namespace NRar
