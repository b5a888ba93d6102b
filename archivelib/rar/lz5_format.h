// The compressed data of a RAR 5 item is a row of blocks. Each begins at a byte with a small head:
//
//     flags, check, size of the body in 1 to 3 bytes (least significant first)
//
// where the check is 0x5A with the flags and the size's bytes added by exclusive or. The body is bits, the
// highest of a byte first: the word lengths of four Huffman codes unless the previous block's stand, and then
// literals, matches and filter records in the main code. Lengths and distances are a slot and some plain
// bits.
#pragma once

#include "archivelib/rar/lz_format.h"
#include "tarvolo/types.h"

namespace NRar::V5 {

enum BlockFlags : uint8_t {
    kBlockLastByteBitsMask = 0x07, ///< The bits of the body's last byte that count, less one.
    kBlockSizeBytesShift = 3,      ///< Then two bits: the bytes of the size, less one.
    kBlockIsLast = 0x40,           ///< Of the item.
    kBlockHasTables = 0x80,
};
inline constexpr uint8_t kBlockCheckSeed = 0x5A;
inline constexpr unsigned kMostBlockSizeBytes = 3;

/// The compression information of a file header: the version of the format, whether the item goes on
/// with the stream of the one before, the method (0 for stored) and the dictionary.
inline constexpr uint64_t kInfoVersionMask = 0x3F;
inline constexpr uint64_t kInfoSolid = 0x40;
inline constexpr unsigned kInfoMethodShift = 7;
inline constexpr uint64_t kInfoMethodMask = 0x7;
/// The dictionary is 128 KiB shifted by a power: version 0 has 4 bits for it, version 1 has 5 and then 5 more
/// for 32nds of it added.
inline constexpr unsigned kInfoDictionaryShift = 10;
inline constexpr unsigned kInfoFractionShift = 15;
inline constexpr uint32_t kLatestVersion = 1;
inline constexpr uint64_t kSmallestDictionary = 128 * KiB;
/// What version 0 allows.
inline constexpr uint64_t kLargestDictionary0 = 4 * GiB;

/// The symbols of the main code behind the 256 literals.
enum MainSymbol : unsigned {
    kSymbolFilter = 256,
    kSymbolSameMatch,   ///< The latest match once more.
    kSymbolFirstRecent, ///< A recent distance, with a length in the length code.
    kSymbolFirstMatch = kSymbolFirstRecent + kRecentDistanceCount, ///< A length; a distance follows.
};

inline constexpr uint32_t kShortestMatch = 2;
inline constexpr auto kLengthSlots = MakeSlots<44>([](unsigned slot) { return slot < 8 ? 0 : slot / 4 - 1; });
inline constexpr unsigned kMainSymbolCount = kSymbolFirstMatch + kLengthSlots.size();
inline constexpr uint32_t kLongestMatch = kShortestMatch + kLengthSlots.back().base +
                                          (1u << kLengthSlots.back().bits) - 1 + 3; // with the longest bonus

/// Of the distance less one: slots 0 to 3 are the numbers themselves; from there on, each pair of slots
/// has one more bit. Version 0 has 64 slots, version 1 has 80.
inline constexpr unsigned kDistanceSlotCount0 = 64;
inline constexpr unsigned kDistanceSlotCount1 = 80;
constexpr unsigned DistanceSlotBits(unsigned slot)
{
    return slot < 4 ? 0 : slot / 2 - 1;
}
constexpr uint64_t DistanceSlotBase(unsigned slot)
{
    return slot < 4 ? slot : uint64_t{2 | (slot & 1)} << DistanceSlotBits(slot);
}

/// A match that reaches far is longer than its code says.
constexpr uint32_t LengthBonus(uint64_t distance)
{
    return (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000);
}

/// The lowest bits of a distance have a code of their own where its slot has that many.
inline constexpr unsigned kLowBits = 4;
inline constexpr unsigned kLowBitsSymbolCount = 1 << kLowBits;

/// The word lengths of the main, distance, low-bits and length codes come in this order, in the table code
/// of lz_format.h without the differences: a symbol below 16 is the length itself.
inline constexpr size_t kWordLengthCount0 =
    kMainSymbolCount + kDistanceSlotCount0 + kLowBitsSymbolCount + kLengthSlots.size();
inline constexpr size_t kWordLengthCount1 = kWordLengthCount0 - kDistanceSlotCount0 + kDistanceSlotCount1;

/// A filter record: its start, ahead of the position, and its length as numbers of 1 to 4 bytes (two bits
/// of count, less one, then the bytes, least significant first), three bits of kind, and for a delta
/// filter five bits of channels less one.
enum class FilterType : uint8_t { Delta, X86Calls, X86CallsAndJumps, Arm };
inline constexpr unsigned kFilterTypeBits = 3;
inline constexpr unsigned kChannelBits = 5;
inline constexpr unsigned kMostFilterNumberBytes = 4;
/// A longer filter does nothing.
inline constexpr uint32_t kLongestFilter = 4 * MiB;

} // namespace NRar::V5
