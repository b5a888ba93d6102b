/*
 * Stores and serves ranges of a sparse byte space. Both `Write` and `Read` walk their range with
 * `FirstPiece`, which cuts off the longest start that lies in one block or in one gap, and then
 * handle that piece by where it lives. A gap met by `Write` becomes new blocks, in shared memory
 * pages if the budget allows and otherwise at the end of the spill file. One lock guards the map,
 * the current page and the spill file; the private methods expect it to be held.
 */
#include "net/block_cache.h"

#include "frame/bytes.h"
#include "platform/memory.h"

namespace NNETMEM {

CMemManager::Piece CMemManager::FirstPiece(uint64_t offset, size_t size) const
{
    // The only block that can hold `offset` is the last one starting at or before it. With blocks
    // 100..149 and 200..249, a request for 100 bytes at 120 yields 30 bytes of the first block,
    // then a gap of 50 from 150, then 20 bytes of the second block.
    const auto next = blocks_.upper_bound(offset);
    if (next != blocks_.begin()) {
        const auto& [start, block] = *std::prev(next);
        if (const uint64_t inner = offset - start; inner < block.length)
            return {&block, block.location + inner, std::min(size, block.length - inner)};
    }
    return {nullptr, 0, next == blocks_.end() ? size : std::min(size, next->first - offset)};
}

HRESULT CMemManager::Write(uint64_t offset, ByteView data)
{
    const std::scoped_lock lock(lock_);
    while (!data.empty()) {
        const auto [block, location, size] = FirstPiece(offset, data.size());
        if (!block)
            RETURN_IF_FAILED(CacheAddBlock(offset, data.first(size)));
        else if (block->page)
            std::copy_n(data.data(), size, block->page.get() + location);
        else
            RETURN_IF_FAILED(spillFile_.SpillFileWrite(location, data.first(size)));
        offset += size;
        data = data.subspan(size);
    }
    return S_OK;
}

HRESULT CMemManager::Read(uint64_t offset, MutableByteView buffer, FetchCallback fetch, void* context)
{
    std::unique_lock lock(lock_);
    while (!buffer.empty()) {
        const auto [block, location, size] = FirstPiece(offset, buffer.size());
        if (block && block->page) {
            std::copy_n(block->page.get() + location, size, buffer.data());
        } else if (block) {
            RETURN_IF_FAILED(spillFile_.SpillFileRead(location, buffer.first(size)));
        } else if (fetch) {
            // The callback stores its bytes through `Write`, which takes this same non-recursive
            // lock. Other threads may change the map meanwhile, so `block` is not used again and
            // the next round looks up afresh.
            lock.unlock();
            RETURN_IF_FAILED(fetch(offset, buffer.first(size), context));
            lock.lock();
        } else {
            FillWithZeros(buffer.first(size));
        }
        offset += size;
        buffer = buffer.subspan(size);
    }
    return S_OK;
}

HRESULT CMemManager::CacheAddBlock(uint64_t offset, ByteView data)
{
    if (FitsWithin(*counter_, data.size(), budget_))
        return AddToMemory(offset, data);
    RETURN_IF_FAILED(EnsureCacheSpillFile());
    uint64_t location = 0;
    RETURN_IF_FAILED(spillFile_.Append(data, location));
    // Entered only after the append succeeded, so no block points at bytes that were not stored.
    blocks_.emplace(offset, CacheBlock{nullptr, location, data.size()});
    return S_OK;
}

HRESULT CMemManager::AddToMemory(uint64_t offset, ByteView data)
{
    while (!data.empty()) {
        if (!page_ || pageUsed_ == NPlatform::kLargePageSize) {
            // The full page lives on through the blocks that share it.
            page_ = NPlatform::AllocateLargePage();
            pageUsed_ = 0;
            if (!page_)
                return E_OUTOFMEMORY;
        }
        // Data that crosses the end of a page is split into one block per page.
        const size_t size = std::min(data.size(), NPlatform::kLargePageSize - pageUsed_);
        std::copy_n(data.data(), size, page_.get() + pageUsed_);
        blocks_.emplace(offset, CacheBlock{page_, pageUsed_, size});
        pageUsed_ += size;
        *counter_ += size;
        offset += size;
        data = data.subspan(size);
    }
    return S_OK;
}

HRESULT CMemManager::EnsureCacheSpillFile()
{
    using enum NPlatform::Buffering;
    return spillFile_.IsCreated() ? S_OK
                                  : spillFile_.CreateCacheSpillFile(noBuffering_ ? Unbuffered : Buffered);
}

HRESULT CMemManager::Truncate(uint64_t offset)
{
    const std::scoped_lock lock(lock_);
    while (!blocks_.empty()) {
        auto& [start, block] = *blocks_.rbegin();
        // Cutting at 120 keeps 20 bytes of a block 100..149 and none of a block that starts at
        // 200. Working from the back, the first block that keeps anything ends the loop.
        const size_t kept = start < offset ? std::min(block.length, offset - start) : 0;
        if (block.page)
            *counter_ -= block.length - kept;
        block.length = kept;
        if (kept != 0)
            break;
        blocks_.erase(std::prev(blocks_.end()));
    }
    return S_OK;
}

HRESULT CMemManager::SetCounter(uint64_t* counter)
{
    if (!counter)
        return E_INVALIDARG;
    counter_ = counter;
    return S_OK;
}

bool CMemManager::IsEmpty()
{
    const std::scoped_lock lock(lock_);
    return blocks_.empty();
}

} // namespace NNETMEM
