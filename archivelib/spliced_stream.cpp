/*
 * Presents a volume as a seekable stream in which some runs are left out or replaced by other
 * bytes. `PieceList` gathers the pieces front to back, then hands them to a `SplicedStream`, whose
 * positions count through the pieces and not through the volume. `VolumeBytes` answers small reads
 * of the volume itself from one cached block.
 */
#include "archivelib/spliced_stream.h"

#include "frame/stream_io.h"

#include <algorithm>

namespace NArchiveLib {

SplicedStream::SplicedStream(ComPtr<IInStream> volume, std::vector<Piece> pieces)
    : volume_(std::move(volume)), pieces_(std::move(pieces))
{
    starts_.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        starts_.push_back(size_);
        size_ += piece.size;
    }
}

HRESULT SplicedStream::Read(void* data, uint32_t size, uint32_t* done) noexcept
{
    SetOptional(done, 0);
    // A volume may have a piece for every header, and its headers are read one at a time.
    auto each = static_cast<size_t>(std::ranges::upper_bound(starts_, position_) - starts_.begin());
    // Steps back to the last piece that starts at or before the position: with starts 0 and 100,
    // position 120 gives 2 from the search, so piece 1, 20 bytes in.
    for (each = each == 0 ? 0 : each - 1; size != 0 && each < pieces_.size(); ++each) {
        const Piece& piece = pieces_[each];
        // Holds for an empty piece and for a position past the end, where the read gives 0 bytes
        // and S_OK.
        if (position_ >= starts_[each] + piece.size)
            continue;
        const uint64_t within = position_ - starts_[each];
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(size, piece.size - within));
        const MutableByteView target(static_cast<uint8_t*>(data), step);
        if (piece.bytes.empty())
            RETURN_IF_FAILED(ReadExactAt(*volume_, piece.from + within, target));
        else
            std::copy_n(piece.bytes.begin() + static_cast<ptrdiff_t>(within), step, target.begin());
        data = static_cast<uint8_t*>(data) + step;
        size -= step;
        position_ += step;
        if (done)
            *done += step;
    }
    return S_OK;
}

HRESULT SplicedStream::Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept
{
    return ApplySeek(position_, size_, offset, origin, position);
}

HRESULT SplicedStream::GetSize(uint64_t* size) noexcept
{
    *size = size_;
    return S_OK;
}

void PieceList::KeepUpTo(uint64_t end)
{
    if (end > kept_)
        pieces_.push_back({kept_, end - kept_, {}});
    kept_ = std::max(kept_, end);
}

void PieceList::DropUpTo(uint64_t end)
{
    kept_ = std::max(kept_, end);
    changed_ = true;
}

void PieceList::ReplaceUpTo(uint64_t end, Bytes bytes)
{
    const uint64_t size = bytes.size();
    pieces_.push_back({0, size, std::move(bytes)});
    // All that lies between `kept_` and `end` gives way to `bytes`, so a run to be shown before
    // them has to be kept first.
    DropUpTo(end);
}

ComPtr<IInStream> PieceList::Stream(const ComPtr<IInStream>& volume, uint64_t volumeSize)
{
    KeepUpTo(volumeSize);
    // The pieces move into the stream, so this is the last use of the list.
    return MakeObject<SplicedStream>(volume, std::move(pieces_));
}

HRESULT VolumeBytes::Get(uint64_t position, size_t size, ByteView& bytes)
{
    size = static_cast<size_t>(std::min<uint64_t>(size, size_ - std::min(position, size_)));
    // A request that crosses the block's end loads a new block from its own position: with 65536
    // bytes from 0, 10 bytes at 65530 would end at 65540.
    if (position < start_ || position - start_ + size > block_.size()) {
        block_.resize(static_cast<size_t>(std::min<uint64_t>(std::max(size, kBlockSize), size_ - position)));
        RETURN_IF_FAILED(PeekAt(volume_, position, block_));
        start_ = position;
    }
    bytes = ByteView(block_).subspan(static_cast<size_t>(position - start_), size);
    return S_OK;
}

} // namespace NArchiveLib
