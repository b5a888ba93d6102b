// An LZ block is the word lengths of four Huffman codes, and then literals and matches in those codes.
// Lengths and distances are coded as a slot and some plain bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace NRar {

/// How far back a match may reach.
inline constexpr uint64_t kDictionarySize = 4 * 1024 * 1024;

/// The numbers from `base` on that `bits` further bits tell apart.
struct Slot {
    uint32_t base;
    uint8_t bits;
};

/// Slots that follow each other without a gap, from 0.
template <size_t kCount>
consteval std::array<Slot, kCount> MakeSlots(auto bitsOfSlot)
{
    std::array<Slot, kCount> slots;
    uint32_t base = 0;
    for (unsigned index = 0; index < kCount; ++index) {
        slots[index] = {base, static_cast<uint8_t>(bitsOfSlot(index))};
        base += 1u << slots[index].bits;
    }
    return slots;
}

inline constexpr auto kLengthSlots = MakeSlots<28>([](unsigned slot) { return slot < 8 ? 0 : slot / 4 - 1; });
/// Of the distance less one, as are the next.
inline constexpr auto kDistanceSlots = MakeSlots<60>([](unsigned slot) {
    return slot < 4 ? 0 : slot < 34 ? slot / 2 - 1 : slot < 48 ? 16 : 18;
});
inline constexpr auto kPairDistanceSlots =
    MakeSlots<8>([](unsigned slot) { return std::array{2, 2, 3, 4, 5, 6, 6, 6}[slot]; });

inline constexpr unsigned kRecentDistanceCount = 4;

/// The symbols of the main code behind the 256 literals.
enum MainSymbol : unsigned {
    kSymbolEnd = 256, ///< Then the bit 1 ends the block, 00 the item, and 01 both.
    kSymbolFilter,
    kSymbolSameMatch,
    kSymbolFirstRecent, ///< A recent distance, with a length in the length code.
    kSymbolFirstPair = kSymbolFirstRecent + kRecentDistanceCount,     ///< Two bytes from nearby.
    kSymbolFirstMatch = kSymbolFirstPair + kPairDistanceSlots.size(), ///< A length; a distance follows.
    kMainSymbolCount = kSymbolFirstMatch + kLengthSlots.size(),
};

inline constexpr uint32_t kPairLength = 2;
inline constexpr uint32_t kShortestRecentMatch = 2;

/// A short match does not pay when it is far away, so lengths count from here.
constexpr uint32_t ShortestMatchAt(uint32_t distance)
{
    return 3 + (distance >= 0x2000) + (distance >= 0x40000);
}

/// The lowest bits of a distance have a code of their own where its slot has that many.
inline constexpr unsigned kLowBits = 4;
/// Stands for the previous low bits, in this distance and the following ones.
inline constexpr unsigned kSymbolSameLowBits = 1 << kLowBits;
inline constexpr unsigned kSameLowBitsRun = 16;

/// The symbols of the main, distance, low-bits and length codes, whose word lengths come in this order.
inline constexpr std::array<size_t, 4> kCodeSizes{kMainSymbolCount, kDistanceSlots.size(),
                                                  kSymbolSameLowBits + 1, kLengthSlots.size()};
inline constexpr size_t kWordLengthCount = kCodeSizes[0] + kCodeSizes[1] + kCodeSizes[2] + kCodeSizes[3];

/// The word lengths are written in a code too. Its first symbols are the difference, modulo 16, to the
/// length in the previous block.
enum TableSymbol : unsigned {
    kTableShortRepeat = 16,
    kTableLongRepeat,
    kTableShortZeros,
    kTableLongZeros,
    kTableSymbolCount,
};
inline constexpr Slot kShortRun{3, 3};
inline constexpr Slot kLongRun{11, 7};

/// That code's own word lengths are plain. The highest is followed by 0 if it is meant, else by a count of
/// zeros less `kZerosBias`.
inline constexpr unsigned kWordLengthBits = 4;
inline constexpr unsigned kWordLengthEscape = 15;
inline constexpr unsigned kZerosBias = 2;

} // namespace NRar
