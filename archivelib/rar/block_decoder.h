#pragma once

#include "archivelib/rar/bit_reader.h"
#include "archivelib/rar/window.h"

namespace NRar {

/// Why the decoding of a block pauses.
enum class BlockEvent {
    LimitReached,
    FilterRecord, ///< Its bytes come next.
    EndOfBlock,
    EndOfItem, ///< The next item of a solid stream goes on in this block.
    EndOfItemAndBlock,
    Damaged,
};

/// Decodes the blocks of one kind. What it learns in one is kept for the next of its kind.
class BlockDecoder {
public:
    /// Forgets the earlier blocks.
    virtual void Reset() = 0;
    /// Reads the head of a block, from its first byte on. False when it is damaged.
    [[nodiscard]] virtual bool Begin(BitReader& bits) = 0;
    /// Fills the window up to a position; the last match may go beyond it.
    virtual BlockEvent Decode(BitReader& bits, Window& window, uint64_t limit) = 0;
    virtual std::optional<uint8_t> TakeRecordByte(BitReader& bits) = 0;

protected:
    ~BlockDecoder() = default;
};

} // namespace NRar
