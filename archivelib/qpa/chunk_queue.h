// Encodes several chunks at once, and hands their blocks back in order.
#pragma once

#include "archivelib/qpa/block.h"

#include <future>

namespace NArchiveLib::NQpa {

/// For one thread, which alone touches the streams; the threads that it starts end before it does.
class ChunkQueue {
public:
    /// With a length of 1 it starts no thread.
    ChunkQueue(size_t length, size_t chunkSize, uint8_t level);

    bool IsEmpty() const { return taken_ == added_; }
    bool IsFull() const { return added_ - taken_ == slots_.size(); }

    /// The room for the next chunk. The queue must not be full.
    MutableByteView Room() { return {SlotOf(added_).chunk.get(), chunkSize_}; }
    /// Adds the first `size` bytes of the room. The caller's thread encodes an item's last chunk itself.
    void Add(size_t size, uint64_t number, const OptionalKey& key, bool isLast);
    /// The block of the oldest chunk; valid until the next `Add`.
    ByteView Take();

private:
    struct Slot {
        ChunkEncoder encoder;
        std::unique_ptr<uint8_t[]> chunk;
        Bytes block;
        std::future<void> encoded; ///< Last, so that its thread has ended before the rest goes.
    };

    Slot& SlotOf(uint64_t count) { return slots_[count % slots_.size()]; }

    const size_t chunkSize_;
    std::vector<Slot> slots_;
    uint64_t added_ = 0;
    uint64_t taken_ = 0;
};

} // namespace NArchiveLib::NQpa
