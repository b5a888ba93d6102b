// The bytes of a remote file that have been fetched. They are kept as blocks of any length, in memory while
// the budget lasts and then in a temporary file. Nothing is evicted, so nothing is fetched twice.
#pragma once

#include "net/spill_file.h"

#include <map>
#include <mutex>

namespace NNETMEM {

/// Fills the buffer with the source's bytes at `offset`, and stores them with `CMemManager::Write`.
using FetchCallback = HRESULT (*)(uint64_t offset, MutableByteView buffer, void* context);

/// Any thread may call it, except that the three settings take no lock.
class CMemManager {
public:
    /// What is cached already is overwritten in place. After a failure a first part may have been stored.
    HRESULT Write(uint64_t offset, ByteView data);
    /// Calls `fetch` for each gap, with the lock released, and hands on its failure. Else gaps are zeros.
    HRESULT Read(uint64_t offset, MutableByteView buffer, FetchCallback fetch = nullptr,
                 void* context = nullptr);
    /// Drops everything from `offset` on.
    HRESULT Truncate(uint64_t offset);

    /// Holds for later blocks only.
    void SetMemoryBudget(uint64_t bytes) { budget_ = bytes; }
    /// From now on the bytes in memory are counted there, so that several caches can share a budget.
    HRESULT SetCounter(uint64_t* counter);
    /// Holds for a spill file that is created later.
    void SetNoBuffering(bool noBuffering) { noBuffering_ = noBuffering; }

    bool IsEmpty();

private:
    struct CacheBlock {
        /// Null for a block in the spill file. Blocks that lie in one page of memory own it together.
        std::shared_ptr<uint8_t[]> page;
        uint64_t location; ///< In the page or in the spill file.
        size_t length;
    };

    /// The first part of a range: it lies in one block, or in none.
    struct Piece {
        const CacheBlock* block;
        uint64_t location;
        size_t size;
    };

    Piece FirstPiece(uint64_t offset, size_t size) const;
    HRESULT CacheAddBlock(uint64_t offset, ByteView data);
    HRESULT AddToMemory(uint64_t offset, ByteView data);
    HRESULT EnsureCacheSpillFile();

    std::mutex lock_;
    std::map<uint64_t, CacheBlock> blocks_; ///< By their offsets. None is empty, and none overlaps another.
    uint64_t budget_ = 512 * MiB;
    uint64_t ownCounter_ = 0;
    uint64_t* counter_ = &ownCounter_;
    std::shared_ptr<uint8_t[]> page_; ///< The one that new blocks go to.
    size_t pageUsed_ = 0;
    bool noBuffering_ = false;
    CCacheSpillFile spillFile_;
};

} // namespace NNETMEM
