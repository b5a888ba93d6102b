#include "archivelib/index/decoded_items.h"

#include "frame/blocks.h"

namespace NArchiveLib {
namespace {

/// So that a host can read several files in turns without decoding them anew.
constexpr size_t kMostItemsInMemory = 8;

size_t SizeOfChunk(uint64_t itemSize, uint64_t number)
{
    return std::min<uint64_t>(kIndexChunkSize, itemSize - number * kIndexChunkSize);
}

} // namespace

HRESULT DecodedItems::PrepareSpool()
{
    return spool_ ? S_OK : Spool::Create(spool_);
}

HRESULT DecodedItems::Begin(uint32_t index, Place place)
{
    Abandon();
    std::optional<SpooledItem> spooled;
    if (place == Place::Spool) {
        RETURN_IF_FAILED(PrepareSpool());
        spooled = {spool_->ChunkCount(), 0};
    }
    new_ = {index, spooled};
    return S_OK;
}

HRESULT DecodedItems::Add(ByteView data)
{
    Bytes& waiting = new_->data;
    if (!new_->spooled) {
        Append(waiting, data);
        return S_OK;
    }
    const uint64_t offset = std::exchange(new_->spooled->size, new_->spooled->size + data.size());
    return ForEachBlock(offset, data, kIndexChunkSize, [&](uint64_t, uint64_t, ByteView piece) {
        if (piece.size() == kIndexChunkSize)
            return spool_->Append(piece);
        Append(waiting, piece);
        if (waiting.size() < kIndexChunkSize)
            return S_OK;
        RETURN_IF_FAILED(spool_->Append(waiting));
        waiting.clear();
        return S_OK;
    });
}

HRESULT DecodedItems::Commit()
{
    if (new_->spooled) {
        if (!new_->data.empty())
            RETURN_IF_FAILED(spool_->Append(new_->data));
        spooled_.emplace(new_->index, *new_->spooled);
    } else {
        if (inMemory_.size() == kMostItemsInMemory)
            inMemory_.pop_back();
        inMemory_.push_front({new_->index, std::move(new_->data)});
    }
    new_.reset();
    return S_OK;
}

void DecodedItems::Abandon()
{
    if (new_ && new_->spooled)
        spool_->CutBackTo(new_->spooled->firstChunk);
    new_.reset();
}

bool DecodedItems::Holds(uint32_t index) const
{
    return spooled_.contains(index) || std::ranges::count(inMemory_, index, &MemoryItem::index) != 0;
}

HRESULT DecodedItems::GetChunk(uint32_t index, uint64_t number, ByteView& chunk)
{
    if (const auto item = spooled_.find(index); item != spooled_.end())
        return GetSpooledChunk(item->second, number, chunk);
    inMemory_.splice(inMemory_.begin(), inMemory_, std::ranges::find(inMemory_, index, &MemoryItem::index));
    const ByteView data = inMemory_.front().data;
    chunk = data.subspan(number * kIndexChunkSize, SizeOfChunk(data.size(), number));
    return S_OK;
}

HRESULT DecodedItems::GetSpooledChunk(const SpooledItem& item, uint64_t number, ByteView& chunk)
{
    if (lastChunkNumber_ != item.firstChunk + number) {
        lastChunkNumber_.reset();
        lastChunk_.resize(SizeOfChunk(item.size, number));
        RETURN_IF_FAILED(spool_->Read(item.firstChunk + number, lastChunk_));
        lastChunkNumber_ = item.firstChunk + number;
    }
    chunk = lastChunk_;
    return S_OK;
}

} // namespace NArchiveLib
