/*
 * Turns the list of items into the directory's bytes and back. An item is a fixed entry, then its
 * lock if it has one, then its path, and both directions must keep that order. Offsets are not
 * stored: parsing adds up the packed sizes from where the items begin, so the list has to follow
 * the order in which the items lie in the archive. One bad entry makes the whole directory fail.
 */
#include "archivelib/qpa/directory.h"

namespace NArchiveLib::NQpa {
namespace {

static_assert(std::endian::native == std::endian::little, "texts are stored as they lie in memory");

// An item of 10000 bytes in chunks of 4096 has 3 chunks, so a table of 16 bytes and, unencrypted,
// 12 bytes of CRCs: its packed size must exceed 28. With at least 4096 bytes to a chunk there are
// at most 2^52 chunks, so the products cannot overflow.
bool CanHoldItsChunks(const Item& item)
{
    if (item.size == 0)
        return item.packedSize == 0;
    const uint64_t overhead = item.ChunkCount() * BlockOverhead(item.lock.has_value());
    return !item.IsFolder() && item.packedSize > item.TableSize() + overhead;
}

std::optional<Item> ParseItem(ByteReader& reader)
{
    const auto entry = reader.Take<DirectoryEntry>();
    // The shift has to be checked before anything calls `ChunkSize`, which shifts by it.
    if (!entry || (entry->flags & ~DirectoryEntry::kEncrypted) || !IsChunkShift(entry->chunkShift))
        return std::nullopt;
    std::optional<Lock> lock;
    if ((entry->flags & DirectoryEntry::kEncrypted) && !(lock = reader.Take<Lock>()))
        return std::nullopt;
    const auto pathBytes = reader.Take(entry->pathSize);
    auto path = pathBytes ? ParseText(*pathBytes) : std::nullopt;
    if (!path)
        return std::nullopt;
    return Item{.path = std::move(*path),
                .attributes = entry->attributes,
                .creationTime = FILETIME::FromTicks(entry->creationTime),
                .accessTime = FILETIME::FromTicks(entry->accessTime),
                .writeTime = FILETIME::FromTicks(entry->writeTime),
                .size = entry->size,
                .packedSize = entry->packedSize,
                .level = entry->level,
                .chunkShift = entry->chunkShift,
                .lock = lock};
}

} // namespace

Bytes WriteDirectory(std::span<const Item> items)
{
    Bytes body;
    for (const Item& item : items) {
        Append(body, DirectoryEntry{.size = item.size,
                                    .packedSize = item.packedSize,
                                    .creationTime = item.creationTime.Ticks(),
                                    .accessTime = item.accessTime.Ticks(),
                                    .writeTime = item.writeTime.Ticks(),
                                    .attributes = item.attributes,
                                    .flags = item.lock ? DirectoryEntry::kEncrypted : uint16_t{0},
                                    .level = item.level,
                                    .chunkShift = item.chunkShift,
                                    .pathSize = static_cast<uint32_t>(BytesOf(item.path).size())});
        if (item.lock)
            Append(body, *item.lock);
        Append(body, item.path);
    }
    return body;
}

std::optional<std::vector<Item>> ParseDirectory(ByteView body, const Header& header)
{
    std::vector<Item> items;
    uint64_t offset = header.ItemsOffset();
    for (ByteReader reader(body); !reader.AtEnd();) {
        auto item = ParseItem(reader);
        // The packed size is compared with the room that is left before it is added, so `offset`
        // does not run past the directory.
        if (!item || !CanHoldItsChunks(*item) ||
            !FitsWithin(offset, item->packedSize, header.DirectoryOffset()))
            return std::nullopt;
        item->offset = offset;
        offset += item->packedSize;
        items.push_back(std::move(*item));
    }
    // Items that end short of the directory are refused too, and an empty body is good only if the
    // header gives the items no room.
    return offset == header.DirectoryOffset() ? std::optional(std::move(items)) : std::nullopt;
}

std::optional<String> ParseText(ByteView utf16)
{
    if (utf16.size() % sizeof(WCHAR) != 0)
        return std::nullopt;
    // No bytes at all give an empty text, which is not a failure.
    String text(utf16.size() / sizeof(WCHAR), 0);
    std::ranges::copy(utf16, MutableBytesOf(text).begin());
    return text;
}

} // namespace NArchiveLib::NQpa
