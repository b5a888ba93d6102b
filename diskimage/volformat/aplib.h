// The aPLib format. The first byte is a literal; codes follow, whose bits are taken from the top of tag bytes
// that stand between the other bytes, each where its first bit is needed:
//
//   0    a literal byte
//   10   a match: a gamma number and a byte make its offset, another gamma number its length
//   110  a short match in one byte: 7 bits of offset, 1 of length. Offset 0 ends the stream
//   111  a single byte from an offset of 4 bits. Offset 0 stands for a zero byte
#pragma once

#include "tarvolo/types.h"

namespace NVOL {

namespace NAplib {

inline constexpr uint32_t kSmallestGamma = 2;
inline constexpr int kSingleByteOffsetBits = 4;
inline constexpr uint32_t kShortOffsetLimit = 128;
inline constexpr uint32_t kShortestMatch = 2;

/// Unless it directly follows a match, a match that begins with this number has the last one's offset.
inline constexpr uint32_t kRepeatLastOffset = kSmallestGamma;

/// What is added to the high part of a new offset to make its gamma number.
constexpr uint32_t OffsetBias(bool afterMatch)
{
    return afterMatch ? kSmallestGamma : kRepeatLastOffset + 1;
}

/// By how much a match at a new offset is longer than its gamma number says.
constexpr uint32_t LengthBonus(uint64_t offset)
{
    constexpr uint32_t kFar = 1280;
    constexpr uint32_t kVeryFar = 32000;
    return offset < kShortOffsetLimit ? 2 : (offset >= kFar) + (offset >= kVeryFar);
}

} // namespace NAplib

/// The number of bytes written; 0 when the stream is damaged or does not fit.
uint32_t AplibDepack(ByteView packed, MutableByteView output);

} // namespace NVOL
