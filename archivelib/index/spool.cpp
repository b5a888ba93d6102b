#include "archivelib/index/spool.h"

#include "frame/blocks.h"
#include "frame/endian.h"
#include "frame/secret.h"
#include "platform/random.h"

namespace NArchiveLib {
namespace {

struct SlotHeader {
    Le32 storedSize; ///< The chunk's own size if it is not compressed.
    ChunkCipher::Nonce nonce;
    ChunkCipher::Tag tag;
};
static_assert(sizeof(SlotHeader) == 32);

constexpr uint64_t kDiskBlockSize = 4 * KiB;
constexpr uint64_t kSlotSize = RoundUp(sizeof(SlotHeader) + kIndexChunkSize, kDiskBlockSize);

/// Real compression would take longer than the decoding that it follows. This level only squeezes long runs
/// and repeats, which are what lets a small archive hold a huge item.
constexpr int kCompressionLevel = -100;

constexpr HRESULT kSpoolDamaged = StatusOf(SystemError::IoDevice);

} // namespace

HRESULT Spool::Create(std::optional<Spool>& spool)
{
    NPlatform::File file;
    Wiped<ChunkCipher::Key> key;
    RETURN_IF_FAILED(file.CreateTemporary());
    RETURN_IF_FAILED(NPlatform::GetRandomBytes(key));
    spool.emplace(std::move(file), key);
    return S_OK;
}

Spool::Spool(NPlatform::File file, const ChunkCipher::Key& key)
    : file_(std::move(file)), compressor_(kCompressionLevel), cipher_(key), slot_(kSlotSize)
{
}

HRESULT Spool::Append(ByteView chunk)
{
    MutableByteView stored = std::span(slot_).subspan(sizeof(SlotHeader), chunk.size());
    if (const auto size = compressor_.Compress(chunk, stored); size && *size + kDiskBlockSize <= chunk.size())
        stored = stored.first(*size);
    else
        std::ranges::copy(chunk, stored.begin());

    SlotHeader header{.storedSize = static_cast<uint32_t>(stored.size())};
    std::ranges::copy(BytesOf(++chunksEverSealed_), header.nonce.begin());
    RETURN_IF_FAILED(cipher_.Seal(header.nonce, BytesOf(chunkCount_), stored, header.tag));
    std::ranges::copy(BytesOf(header), slot_.begin());
    RETURN_IF_FAILED(
        file_.WriteAt(chunkCount_ * kSlotSize, std::span(slot_).first(sizeof header + stored.size())));
    ++chunkCount_;
    return S_OK;
}

HRESULT Spool::Read(uint64_t number, MutableByteView chunk)
{
    SlotHeader header;
    RETURN_IF_FAILED(file_.ReadExactAt(number * kSlotSize, MutableBytesOf(header)));
    if (header.storedSize > chunk.size())
        return kSpoolDamaged;

    const bool compressed = header.storedSize < chunk.size();
    const MutableByteView stored = compressed ? std::span(slot_).first(header.storedSize) : chunk;
    RETURN_IF_FAILED(file_.ReadExactAt(number * kSlotSize + sizeof header, stored));
    const bool sound = cipher_.Unseal(header.nonce, BytesOf(number), stored, header.tag) &&
                       (!compressed || decompressor_.Decompress(stored, chunk));
    return sound ? S_OK : kSpoolDamaged;
}

void Spool::CutBackTo(uint64_t number)
{
    chunkCount_ = number;
    // What stays after a failure is overwritten by the next chunks.
    std::ignore = file_.SetSize(number * kSlotSize);
}

} // namespace NArchiveLib
