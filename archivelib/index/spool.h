// A private temporary file of chunks, each compressed and encrypted by itself.
//
// Chunk n lies at the start of slot n, and the rest of the slot is a hole that takes no room on the disk. So
// no table of positions is needed, however long the file grows. The key is random and lives only in memory.
#pragma once

#include "archivelib/chunk_codec.h"
#include "frame/bytes.h"
#include "platform/file.h"

namespace NArchiveLib {

/// What a read at a random offset has to unpack.
inline constexpr size_t kIndexChunkSize = 64 * KiB;

class Spool {
public:
    static HRESULT Create(std::optional<Spool>& spool);
    Spool(NPlatform::File file, const ChunkCipher::Key& key);

    uint64_t ChunkCount() const { return chunkCount_; }

    /// Of at most `kIndexChunkSize` bytes.
    HRESULT Append(ByteView chunk);
    /// `chunk` has the size that was appended.
    HRESULT Read(uint64_t number, MutableByteView chunk);
    /// Drops the chunks from that one on, and gives their room back.
    void CutBackTo(uint64_t number);

private:
    NPlatform::File file_;
    ChunkCompressor compressor_;
    ChunkDecompressor decompressor_;
    ChunkCipher cipher_;
    Bytes slot_;
    uint64_t chunkCount_ = 0;
    /// Gives the nonces. Unlike a chunk's number, it never repeats after a cut.
    uint64_t chunksEverSealed_ = 0;
};

} // namespace NArchiveLib
