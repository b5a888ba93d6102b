#include "archivelib/rar/lz5_decoder.h"

namespace NRar::V5 {
namespace {

uint32_t TakeLength(BitReader& bits, unsigned slot)
{
    return kShortestMatch + kLengthSlots[slot].base + bits.Take(kLengthSlots[slot].bits);
}

/// Up to 35 bits.
uint64_t TakeWide(BitReader& bits, unsigned count)
{
    constexpr unsigned kHalf = 24;
    if (count <= kHalf)
        return bits.Take(count);
    const uint64_t high = bits.Take(count - kHalf);
    return high << kHalf | bits.Take(kHalf);
}

} // namespace

void LzDecoder::Reset(unsigned version)
{
    distanceSlotCount_ = version == 0 ? kDistanceSlotCount0 : kDistanceSlotCount1;
    hasCodes_ = false;
    distances_ = {};
    length_ = 0;
}

bool LzDecoder::ReadCodes(BitReader& bits)
{
    std::array<uint8_t, kWordLengthCount1> lengths{};
    const std::span<uint8_t> used =
        std::span(lengths).first(kWordLengthCount0 - kDistanceSlotCount0 + distanceSlotCount_);
    hasCodes_ = false;
    if (!ReadWordLengths(bits, used, /*addsToPrevious=*/false))
        return false;
    ByteReader reader(used);
    for (const auto& [code, size] : {std::pair{&mainCode_, size_t{kMainSymbolCount}},
                                     {&distanceCode_, size_t{distanceSlotCount_}},
                                     {&lowBitsCode_, size_t{kLowBitsSymbolCount}},
                                     {&lengthCode_, kLengthSlots.size()}}) {
        if (!code->Build(*reader.Take(size)))
            return false;
    }
    hasCodes_ = true;
    return true;
}

LzEvent LzDecoder::Decode(BitReader& bits, Window& window, uint64_t limit, uint64_t blockEnd)
{
    while (window.Position() < limit) {
        if (bits.BitsTaken() >= blockEnd)
            return LzEvent::EndOfBlock;
        const unsigned symbol = mainCode_.Decode(bits);
        if (symbol < kSymbolFilter) {
            window.Put(static_cast<uint8_t>(symbol));
        } else if (symbol >= kSymbolFirstMatch) {
            if (symbol >= kMainSymbolCount)
                return LzEvent::Damaged;
            uint32_t length = TakeLength(bits, symbol - kSymbolFirstMatch);
            uint64_t distance = 0;
            if (!ReadDistance(bits, distance))
                return LzEvent::Damaged;
            length += LengthBonus(distance);
            std::shift_right(distances_.begin(), distances_.end(), 1);
            distances_.front() = distance;
            if (!Repeat(window, distance, length))
                return LzEvent::Damaged;
        } else if (symbol == kSymbolFilter) {
            return LzEvent::FilterRecord;
        } else if (symbol == kSymbolSameMatch) {
            // Before the first match it does nothing.
            if (length_ != 0 && !window.Repeat(distances_.front(), length_))
                return LzEvent::Damaged;
        } else {
            const unsigned age = symbol - kSymbolFirstRecent;
            std::rotate(distances_.begin(), distances_.begin() + age, distances_.begin() + age + 1);
            const unsigned slot = lengthCode_.Decode(bits);
            if (slot >= kLengthSlots.size() || !Repeat(window, distances_.front(), TakeLength(bits, slot)))
                return LzEvent::Damaged;
        }
    }
    return LzEvent::LimitReached;
}

inline bool LzDecoder::Repeat(Window& window, uint64_t distance, uint32_t length)
{
    length_ = length;
    return window.Repeat(distance, length);
}

inline bool LzDecoder::ReadDistance(BitReader& bits, uint64_t& distance)
{
    const unsigned slot = distanceCode_.Decode(bits);
    if (slot >= distanceSlotCount_)
        return false;
    const unsigned plainBits = DistanceSlotBits(slot);
    distance = 1 + DistanceSlotBase(slot);
    if (plainBits < kLowBits) {
        distance += bits.Take(plainBits);
        return true;
    }
    distance += TakeWide(bits, plainBits - kLowBits) << kLowBits;
    const unsigned lowBits = lowBitsCode_.Decode(bits);
    distance += lowBits;
    return lowBits < kLowBitsSymbolCount;
}

} // namespace NRar::V5
