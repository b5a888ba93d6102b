// Blocks and chunks. A block's number enters its CRC and its encryption, so one that is out of place is
// noticed like one that is damaged. Everything here throws when memory runs out.
#pragma once

#include "archivelib/chunk_codec.h"
#include "archivelib/qpa/keys.h"
#include "tarvolo/callbacks.h"

namespace NArchiveLib::NQpa {

using OptionalKey = std::optional<Key>;

uint32_t HeaderCrc(const Header& header);

/// Turns a body into a block, in place.
void SealBlock(Bytes& body, uint64_t number, const OptionalKey& key);
/// Turns a block into its body, in place. After a failure the bytes are of no use.
[[nodiscard]] bool UnsealBlock(Bytes& block, uint64_t number, const OptionalKey& key);

/// For one thread at a time.
class ChunkEncoder {
public:
    explicit ChunkEncoder(uint8_t level);

    /// The chunk is not empty.
    void Encode(ByteView chunk, uint64_t number, const OptionalKey& key, Bytes& block);

private:
    std::optional<ChunkCompressor> compressor_; ///< None at level 0.
};

/// For one thread at a time.
class ChunkDecoder {
public:
    /// Spends the block. `chunk` is set only when it is good, and is valid until the next call.
    [[nodiscard]] NDVModule::ItemResult Decode(Bytes& block, uint64_t number, const OptionalKey& key,
                                               size_t size, ByteView& chunk);

private:
    ChunkDecompressor decompressor_;
    Bytes decoded_;
};

} // namespace NArchiveLib::NQpa
