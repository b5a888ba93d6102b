/*
 * Builds the nodes of NTFS indexes, for directories and views alike. The caller gets a run of
 * finished entries from DirectoryEntries or ViewEntry and hands it to SmallIndex, which keeps it
 * in the root attribute, or to IndexBuffer, which puts it in a block of its own. In the second
 * case LargeDirectoryIndex supplies the root that points to that block. Entries are stored in the
 * order given, so views must be sorted by the caller.
 */
#include "diskimage/volformat/generator/ntfs_index.h"

#include "platform/text.h"

#include <map>

namespace NVOL {
namespace {

/// Its offset and sizes count from its own start.
struct NodeHeader {
    Le32 entriesOffset;
    Le32 bytesInUse;
    Le32 bytesAllocated;
    Le32 hasChildren;
};

struct IndexRootHeader {
    Le32 indexedAttribute; ///< 0 in a view.
    Le32 collation;
    Le32 bufferSize;
    Le32 clustersPerBuffer;
    NodeHeader node;
};
static_assert(sizeof(IndexRootHeader) == 32);

struct IndexBufferHeader {
    BlockHeader block;
    Le64 clusterInStream;
    NodeHeader node;
};
static_assert(sizeof(IndexBufferHeader) == 40);

struct DirectoryEntryHeader {
    /// The entry of a node with children ends in the child's cluster. The last entry has no key.
    enum Flags : uint32_t { kHasChild = 1, kLast = 2 };

    Le64 file;
    Le16 length;
    Le16 keyLength;
    Le32 flags;
};
static_assert(sizeof(DirectoryEntryHeader) == 16);

struct ViewEntryHeader {
    Le16 dataOffset;
    Le16 dataLength;
    Le32 reserved;
    Le16 length;
    Le16 keyLength;
    Le32 flags;
};
static_assert(sizeof(ViewEntryHeader) == 16);

Bytes DirectoryEntry(const SystemFile& file)
{
    const Bytes key = FileNameValue(file);
    const size_t length = RoundUp(sizeof(DirectoryEntryHeader) + key.size(), kNtfsAlignment);
    // The entry's length is rounded up, but the key's is not: the key for $MFT is 66 + 8 = 74
    // bytes, and the entry takes 90 before rounding.
    return PaddedTo(length,
                    Joined(DirectoryEntryHeader{FileReference(file.number), length, key.size()}, key));
}

Bytes LeafNode(ByteView entries)
{
    // Closes every leaf, even an empty one. Views can share this entry because length and flags
    // lie at the same offsets, 8 and 12, in both entry headers.
    return Joined(entries, DirectoryEntryHeader{.length = sizeof(DirectoryEntryHeader),
                                                .flags = DirectoryEntryHeader::kLast});
}

Bytes NodeWithOneChild()
{
    // The child's cluster counts within the index stream. It matches the clusterInStream that
    // IndexBuffer leaves at 0.
    constexpr Le64 kFirstBuffer = 0;
    return Joined(
        DirectoryEntryHeader{.length = sizeof(DirectoryEntryHeader) + sizeof kFirstBuffer,
                             .flags = DirectoryEntryHeader::kHasChild | DirectoryEntryHeader::kLast},
        kFirstBuffer);
}

Attribute IndexRoot(StringView name, Collation collation, ByteView node, bool hasChildren,
                    uint32_t clusterSize)
{
    const size_t nodeSize = sizeof(NodeHeader) + node.size();
    // Clusters of 2048 bytes give 2 per buffer. A cluster must not be larger than the buffer, or
    // the division would give 0. The root has no spare room, so its used and allocated sizes are
    // equal.
    const IndexRootHeader header{.indexedAttribute = collation == kByFileName ? kFileName : AttributeType{},
                                 .collation = collation,
                                 .bufferSize = kIndexBufferSize,
                                 .clustersPerBuffer = kIndexBufferSize / clusterSize,
                                 .node = {sizeof(NodeHeader), nodeSize, nodeSize, hasChildren}};
    return {kIndexRoot, name, Joined(header, node)};
}

} // namespace

Bytes DirectoryEntries(RecordNumber directory, std::span<const SystemFile> files)
{
    // The upper-case name as key gives the order of the entries, since lookups ignore case. Of two
    // names that differ only in case, the later file would replace the earlier.
    std::map<String, Bytes> byName;
    for (const SystemFile& file : files)
        if (file.parent == directory && !file.name.empty())
            byName[NPlatform::ToUpper(file.name)] = DirectoryEntry(file);

    Bytes entries;
    for (const auto& [name, entry] : byName)
        Append(entries, entry);
    return entries;
}

Bytes ViewEntry(ByteView key, ByteView data, ByteView filler)
{
    // For a key of 8 bytes, data of 20 and filler of 4, the data starts at 24 and counts 20, while
    // the entry takes 48. The filler shows only in that length.
    const size_t dataOffset = sizeof(ViewEntryHeader) + key.size();
    const size_t length = RoundUp(dataOffset + data.size() + filler.size(), kNtfsAlignment);
    const ViewEntryHeader header{
        .dataOffset = dataOffset, .dataLength = data.size(), .length = length, .keyLength = key.size()};
    return PaddedTo(length, Joined(header, key, data, filler));
}

Attribute SmallIndex(StringView name, Collation collation, ByteView entries, uint32_t clusterSize)
{
    return IndexRoot(name, collation, LeafNode(entries), /*hasChildren=*/false, clusterSize);
}

std::vector<Attribute> LargeDirectoryIndex(const Stream& buffer)
{
    constexpr Le64 kFirstBufferInUse = 1;
    // The three share one name and stand by rising type, as a record needs them. The bitmap's
    // lowest bit marks the first buffer as used.
    return {IndexRoot(kDirectoryIndexName, kByFileName, NodeWithOneChild(), /*hasChildren=*/true,
                      buffer.clusterSize),
            {kIndexAllocation, kDirectoryIndexName, {}, buffer},
            {kBitmap, kDirectoryIndexName, Joined(kFirstBufferInUse)}};
}

Bytes IndexBuffer(ByteView entries)
{
    constexpr size_t kNodeOffset = offsetof(IndexBufferHeader, node);
    // Offsets in a node count from its NodeHeader, not from the block, so the 24 bytes before it
    // are subtracted. The allocated size is thus 4096 - 24 = 4072.
    constexpr size_t kEntriesOffset = BodyOffset<IndexBufferHeader>(kIndexBufferSize) - kNodeOffset;
    const Bytes node = LeafNode(entries);
    const IndexBufferHeader header{
        .block = {TextField("INDX")},
        .node = {kEntriesOffset, kEntriesOffset + node.size(), kIndexBufferSize - kNodeOffset}};
    return ProtectedBlock(header, node, kIndexBufferSize);
}

} // namespace NVOL
