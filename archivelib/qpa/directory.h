// The list of an archive's items.
#pragma once

#include "archivelib/qpa/format.h"

namespace NArchiveLib::NQpa {

struct Item {
    String path; ///< Joined by `/`.
    uint32_t attributes = 0;
    FILETIME creationTime{};
    FILETIME accessTime{};
    FILETIME writeTime{};

    uint64_t size = 0;
    uint64_t offset = 0; ///< From the start of the archive.
    uint64_t packedSize = 0;
    uint8_t level = 0;
    uint8_t chunkShift = kLeastChunkShift;
    std::optional<Lock> lock;

    bool IsFolder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
    uint64_t ChunkSize() const { return uint64_t{1} << chunkShift; }
    uint64_t ChunkCount() const { return DivideRoundingUp(size, ChunkSize()); }
    /// The last chunk has no entry in the table: it ends where the table begins.
    uint64_t TableSize() const { return size == 0 ? 0 : (ChunkCount() - 1) * sizeof(Le64); }
};

Bytes WriteDirectory(std::span<const Item> items);

/// Nothing unless the items fill exactly the room that the header gives them, and each could hold its chunks.
std::optional<std::vector<Item>> ParseDirectory(ByteView body, const Header& header);

/// Nothing when the bytes are not a whole number of characters.
std::optional<String> ParseText(ByteView utf16);

} // namespace NArchiveLib::NQpa
