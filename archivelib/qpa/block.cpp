/*
 * Turns chunks into blocks and back. Encoding compresses or stores a chunk, encrypts it if there
 * is a key, and appends the tag and then the CRC; decoding undoes these steps in reverse. The CRC
 * covers the encrypted bytes and the tag, so damage is noticed before the key is used, while a
 * wrong key passes the CRC and fails at the tag.
 */
#include "archivelib/qpa/block.h"

#include <zlib.h>

using namespace NDVModule;

namespace NArchiveLib::NQpa {
namespace {

/// zstd's level for each of ours. At 5, it has to beat `zip -6` in chunks of only 128 KiB.
constexpr std::array<int, kHighestLevel + 1> kZstdLevels{0, 1, 2, 3, 5, 8, 10, 12, 16, 19};

using Tag = ChunkCipher::Tag;
static_assert(sizeof(Tag) == kTagSize);

// The number fills the first eight bytes and the rest stay zero. Nonces therefore differ only
// within one key, and no number may be sealed twice with the same key and different contents.
ChunkCipher::Nonce NonceOf(uint64_t number)
{
    ChunkCipher::Nonce nonce{};
    std::ranges::copy(BytesOf(Le64(number)), nonce.begin());
    return nonce;
}

uint32_t BlockCrc(ByteView bytes, uint64_t number)
{
    const Le64 prefix = number;
    const uLong crc = crc32_z(0, BytesOf(prefix).data(), sizeof prefix);
    // To zlib, a null pointer means "start afresh".
    return static_cast<uint32_t>(bytes.empty() ? crc : crc32_z(crc, bytes.data(), bytes.size()));
}

// The bytes must hold at least one `T`, or the subtraction wraps around.
template <Record T>
T TakeLast(Bytes& bytes)
{
    const T record = *RecordAt<T>(bytes, bytes.size() - sizeof(T));
    bytes.resize(bytes.size() - sizeof(T));
    return record;
}

} // namespace

uint32_t HeaderCrc(const Header& header)
{
    // The sum stops short of the `crc` field, so it does not depend on what that field holds.
    return static_cast<uint32_t>(crc32_z(0, BytesOf(header).data(), offsetof(Header, crc)));
}

void SealBlock(Bytes& body, uint64_t number, const OptionalKey& key)
{
    if (key) {
        Tag tag{};
        if (Failed(ChunkCipher(*key).Seal(NonceOf(number), {}, body, tag)))
            throw std::length_error("a block is too long to encrypt");
        Append(body, tag);
    }
    Append(body, Le32(BlockCrc(body, number)));
}

bool UnsealBlock(Bytes& block, uint64_t number, const OptionalKey& key)
{
    // Gives both calls of `TakeLast` their room: 20 bytes with a key, 4 without.
    if (block.size() < BlockOverhead(key.has_value()))
        return false;
    if (const uint32_t crc = TakeLast<Le32>(block); crc != BlockCrc(block, number))
        return false;
    if (!key)
        return true;
    const Tag tag = TakeLast<Tag>(block);
    return ChunkCipher(*key).Unseal(NonceOf(number), {}, block, tag);
}

ChunkEncoder::ChunkEncoder(uint8_t level)
{
    if (level != 0)
        compressor_.emplace(kZstdLevels[level]);
}

void ChunkEncoder::Encode(ByteView chunk, uint64_t number, const OptionalKey& key, Bytes& block)
{
    block.reserve(chunk.size() + BlockOverhead(key.has_value()));
    // A chunk that does not shrink is stored as it is, and known by its size.
    block.resize(chunk.size() - 1);
    // The output has room for one byte less than the chunk, so 4096 bytes become either at most
    // 4095 compressed ones or 4096 stored ones.
    if (const auto size = compressor_ ? compressor_->Compress(chunk, block) : std::nullopt)
        block.resize(*size);
    else
        block.assign(chunk.begin(), chunk.end());
    SealBlock(block, number, key);
}

ItemResult ChunkDecoder::Decode(Bytes& block, uint64_t number, const OptionalKey& key, size_t size,
                                ByteView& chunk)
{
    if (!UnsealBlock(block, number, key))
        return kItemCrcError;
    // A stored chunk is not copied: `chunk` then points into the caller's block and lasts only
    // while that is left alone.
    if (block.size() == size) {
        chunk = block;
        return kItemGood;
    }
    decoded_.resize(size);
    if (!decompressor_.Decompress(block, decoded_))
        return kItemDataError;
    chunk = decoded_;
    return kItemGood;
}

} // namespace NArchiveLib::NQpa
