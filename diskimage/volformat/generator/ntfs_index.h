// An index is a B-tree whose root is an attribute and whose other nodes are buffers in a stream. A directory
// maps names to files; a view maps any key to any data.
#pragma once

#include "diskimage/volformat/generator/ntfs_file.h"

namespace NVOL {

inline constexpr size_t kIndexBufferSize = 4096;
inline constexpr StringView kDirectoryIndexName = u"$I30";

/// How the keys of an index are ordered.
enum Collation : uint32_t {
    kByFileName = 0x01,
    kByNumber = 0x10,
    kBySid = 0x11,
    kBySecurityHash = 0x12,
    kByNumbers = 0x13,
};

/// The entries, in their order, of the files that lie in a directory.
Bytes DirectoryEntries(RecordNumber directory, std::span<const SystemFile> files);

/// `filler` stands behind the data without being counted as part of it.
Bytes ViewEntry(ByteView key, ByteView data, ByteView filler = {});

/// The root of an index that has no other node.
Attribute SmallIndex(StringView name, Collation collation, ByteView entries, uint32_t clusterSize);

/// The attributes of a directory whose entries all lie in the one buffer that the stream holds.
std::vector<Attribute> LargeDirectoryIndex(const Stream& buffer);
Bytes IndexBuffer(ByteView entries);

} // namespace NVOL
