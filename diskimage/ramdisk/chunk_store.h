// The contents of a RAM disk, in chunks of 64 KiB. A chunk gets its place when it is first written, and keeps
// it: memory, carved from pages of 1 MiB while the budget lasts; after that, a slot in a temporary file.
// Nothing here locks, and a piece that is read or written lies within one chunk.
#pragma once

#include "frame/aligned_io.h"
#include "platform/pages.h"

#include <optional>
#include <vector>

namespace NRAM {

inline constexpr uint64_t kChunkSize = 64 * KiB;

/// Slots are appended as chunks need them. The file goes when this does.
class CRamOverflowFile {
public:
    /// After a failure, every chunk reads as zeros and none can be written.
    HRESULT RamOverflowInit(size_t chunkCount);

    bool HasSlot(size_t chunk) const { return chunk < slots_.size() && slots_[chunk] != kNoSlot; }
    HRESULT RamOverflowRead(size_t chunk, size_t offset, MutableByteView buffer);
    HRESULT RamOverflowWrite(size_t chunk, size_t offset, ByteView data);

private:
    static constexpr uint32_t kNoSlot = ~uint32_t{0};

    HRESULT RamOverflowAddSlot(size_t chunk);

    CDiskImageIOBase io_;
    NPlatform::File file_;
    std::vector<uint32_t> slots_; ///< By chunk.
    uint64_t fileEnd_ = 0;
};

class CRamChunkStore {
public:
    /// E_FAIL for a disk of more than 640 GiB.
    HRESULT RamStoreInit(uint64_t diskSize, uint64_t memoryBudget);

    HRESULT RamStoreRead(size_t chunk, size_t offset, MutableByteView buffer);
    HRESULT RamStoreWrite(size_t chunk, size_t offset, ByteView data);

private:
    /// Null when there is no more memory to be had.
    uint8_t* RamStoreAllocChunk();

    std::vector<uint8_t*> chunks_; ///< Null for a chunk that has no memory.
    std::vector<NPlatform::Pages> pages_;
    MutableByteView restOfPage_;
    uint64_t memoryBudget_ = 0;
    std::optional<CRamOverflowFile> overflow_;
};

} // namespace NRAM
