#pragma once

#include "archivelib/rar/lz5_format.h"
#include "archivelib/rar/prefix_code.h"
#include "archivelib/rar/window.h"

namespace NRar::V5 {

enum class LzEvent {
    LimitReached,
    EndOfBlock,
    FilterRecord, ///< Its fields come next.
    Damaged,
};

/// The codes and the recent matches, which the items of a solid stream share.
class LzDecoder {
public:
    /// Forgets the earlier items. Version 1 has more distance slots.
    void Reset(unsigned version);

    bool HasCodes() const { return hasCodes_; }
    /// False when they are damaged.
    [[nodiscard]] bool ReadCodes(BitReader& bits);

    /// Fills the window up to `limit`, or the block up to the bit `blockEnd`; the last match may go beyond
    /// either.
    LzEvent Decode(BitReader& bits, Window& window, uint64_t limit, uint64_t blockEnd);

private:
    bool Repeat(Window& window, uint64_t distance, uint32_t length);
    bool ReadDistance(BitReader& bits, uint64_t& distance);

    unsigned distanceSlotCount_ = kDistanceSlotCount0;
    bool hasCodes_ = false;
    PrefixCode mainCode_;
    PrefixCode distanceCode_;
    PrefixCode lowBitsCode_;
    PrefixCode lengthCode_;

    std::array<uint64_t, kRecentDistanceCount> distances_{}; ///< That of the latest match comes first.
    uint32_t length_ = 0;                                    ///< Of the latest match.
};

} // namespace NRar::V5
