// QPA, our own archive format; docs/qpa.md describes it in full.
//
//     header | comment | item | item | ... | directory
//
// An item is a run of chunks, each compressed and checked by itself, and then a table of where they end. So
// any byte costs two reads and one chunk's decoding. Chunks, the comment and the directory are all "blocks":
// a body, a tag if the body is encrypted, and a CRC. Volumes are the same bytes cut into files.
#pragma once

#include "frame/blocks.h"
#include "frame/bytes.h"
#include "frame/endian.h"

namespace NArchiveLib::NQpa {

inline constexpr std::array<char, 3> kSignature{'Q', 'P', 'A'};
inline constexpr uint8_t kVersion = 1;

inline constexpr uint8_t kHighestLevel = 9;
/// A chunk holds 2^shift bytes. The upper limit bounds what a stranger's file can make a reader allocate.
inline constexpr uint8_t kLeastChunkShift = 12;
inline constexpr uint8_t kMostChunkShift = 25;

constexpr bool IsChunkShift(uint64_t shift)
{
    return shift >= kLeastChunkShift && shift <= kMostChunkShift;
}

inline constexpr size_t kTagSize = 16;

/// The bytes that a block adds to its body.
constexpr size_t BlockOverhead(bool isEncrypted)
{
    return (isEncrypted ? kTagSize : 0) + sizeof(Le32);
}

/// The chunks of an item are numbered from 0. These two blocks share a key, so their numbers differ.
inline constexpr uint64_t kDirectoryBlock = 0;
inline constexpr uint64_t kCommentBlock = 1;

using Salt = std::array<uint8_t, 16>;

/// Leads from the key of a password to the key of one item, or of the directory.
struct Lock {
    std::array<uint8_t, 16> id; ///< Random, so that no two things ever share a key.
    std::array<uint8_t, 16> check;
};
static_assert(sizeof(Lock) == 32);

struct Header {
    static constexpr uint16_t kHiddenDirectory = 1;

    std::array<char, 3> signature;
    uint8_t version;
    Le16 flags;
    uint8_t level; ///< This and the next are for the items that an update adds.
    uint8_t chunkShift;
    Le64 commentSize; ///< Each of the three as it is stored.
    Le64 itemsSize;
    Le64 directorySize;
    Salt salt;
    Lock directoryLock; ///< Zero unless the directory is hidden.
    Le32 crc;           ///< Of all before it.

    bool HidesDirectory() const { return flags & kHiddenDirectory; }
    uint64_t ItemsOffset() const { return sizeof(Header) + commentSize; }
    uint64_t DirectoryOffset() const { return ItemsOffset() + itemsSize; }
    uint64_t ArchiveSize() const { return DirectoryOffset() + directorySize; }
};
static_assert(sizeof(Header) == 84);

/// Followed by a `Lock` if the item is encrypted, and then by the path in UTF-16.
struct DirectoryEntry {
    static constexpr uint16_t kEncrypted = 1;

    Le64 size;
    Le64 packedSize;
    Le64 creationTime; ///< Each of the three is 0 when it is not known.
    Le64 accessTime;
    Le64 writeTime;
    Le32 attributes;
    Le16 flags;
    uint8_t level;
    uint8_t chunkShift;
    Le32 pathSize; ///< In bytes.
};
static_assert(sizeof(DirectoryEntry) == 52);

} // namespace NArchiveLib::NQpa
