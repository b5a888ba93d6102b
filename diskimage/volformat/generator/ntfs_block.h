// File records, index buffers and log pages are blocks of several sectors that reveal a torn write: every
// sector ends in the same number, and the bytes that belong there are kept in an array behind the header.
#pragma once

#include "diskimage/volformat/generator/compose.h"

namespace NVOL {

/// Attributes, index entries and the bodies of blocks begin at multiples of this.
inline constexpr size_t kNtfsAlignment = 8;

/// The first member, named `block`, of the header of every such block.
struct BlockHeader {
    std::array<char, 4> magic;
    Le16 updateArrayOffset;
    Le16 updateArrayCount;
    Le64 logSequenceNumber;
};
static_assert(sizeof(BlockHeader) == 16);

constexpr size_t UpdateArrayCount(size_t blockSize)
{
    return 1 + blockSize / kDiskSectorSize;
}

template <class Header>
constexpr size_t BodyOffset(size_t blockSize)
{
    return RoundUp(sizeof(Header) + UpdateArrayCount(blockSize) * sizeof(Le16), kNtfsAlignment);
}

/// The block as it is stored. Of `header.block`, the caller gives the magic alone.
template <class Header>
Bytes ProtectedBlock(Header header, ByteView body, size_t blockSize)
{
    constexpr Le16 kUpdateNumber = 1;
    header.block.updateArrayOffset = sizeof header;
    header.block.updateArrayCount = UpdateArrayCount(blockSize);
    const Bytes head = PaddedTo(BodyOffset<Header>(blockSize), Joined(header, kUpdateNumber));
    Bytes block = PaddedTo(blockSize, Joined(head, body));

    auto kept = block.begin() + sizeof header + sizeof kUpdateNumber;
    for (size_t end = kDiskSectorSize; end <= blockSize; end += kDiskSectorSize) {
        const auto tail = block.begin() + end - sizeof kUpdateNumber;
        kept = std::copy_n(tail, sizeof kUpdateNumber, kept);
        std::ranges::copy(BytesOf(kUpdateNumber), tail);
    }
    return block;
}

} // namespace NVOL
