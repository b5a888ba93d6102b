#include "archivelib/qpa/chunk_queue.h"

namespace NArchiveLib::NQpa {

ChunkQueue::ChunkQueue(size_t length, size_t chunkSize, uint8_t level) : chunkSize_(chunkSize)
{
    while (slots_.size() < length)
        slots_.push_back({ChunkEncoder(level), std::make_unique_for_overwrite<uint8_t[]>(chunkSize)});
}

void ChunkQueue::Add(size_t size, uint64_t number, const OptionalKey& key, bool isLast)
{
    Slot& slot = SlotOf(added_++);
    const auto encode = [&slot, size, number, key] {
        slot.encoder.Encode({slot.chunk.get(), size}, number, key, slot.block);
    };
    // Allowing both lets the work fall back on this thread when the system has no other to give.
    using enum std::launch;
    slot.encoded = std::async(isLast || slots_.size() == 1 ? deferred : async | deferred, encode);
}

ByteView ChunkQueue::Take()
{
    Slot& slot = SlotOf(taken_++);
    slot.encoded.get();
    // Small items then all use the first slot, whose tables are in the processor's cache.
    if (IsEmpty())
        added_ = taken_ = 0;
    return slot.block;
}

} // namespace NArchiveLib::NQpa
