#pragma once

#include "archivelib/rar/block_decoder.h"
#include "archivelib/rar/lz_format.h"
#include "archivelib/rar/prefix_code.h"

namespace NRar {

class LzDecoder final : public BlockDecoder {
public:
    void Reset() override;
    bool Begin(BitReader& bits) override;
    BlockEvent Decode(BitReader& bits, Window& window, uint64_t limit) override;
    std::optional<uint8_t> TakeRecordByte(BitReader& bits) override { return bits.TakeByte(); }

private:
    bool ReadMatch(BitReader& bits, unsigned symbol);
    bool ReadRecentMatch(BitReader& bits, unsigned age);
    bool ReadDistance(BitReader& bits, uint32_t& distance);
    void SetMatch(uint32_t distance, uint32_t length);

    std::array<uint8_t, kWordLengthCount> wordLengths_{};
    PrefixCode mainCode_;
    PrefixCode distanceCode_;
    PrefixCode lowBitsCode_;
    PrefixCode lengthCode_;

    std::array<uint32_t, kRecentDistanceCount> distances_{}; ///< That of the latest match comes first.
    uint32_t length_ = 0;
    uint32_t lowBits_ = 0;
    unsigned sameLowBitsLeft_ = 0;
};

} // namespace NRar
