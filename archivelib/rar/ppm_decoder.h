// A PPMd block is a head of one to three bytes and then range-coded bytes. One value among them is the
// escape, which a command follows.
#pragma once

#include "archivelib/rar/block_decoder.h"
#include "archivelib/rar/ppm_model.h"

namespace NRar {

/// The first byte of the block.
enum PpmFlags : uint8_t {
    kPpmOrderMask = 0x1F,
    kPpmNewModel = 0x20,  ///< Its size in MiB, less one, follows.
    kPpmNewEscape = 0x40, ///< Follows.
    kPpmBlock = 0x80,
};

/// Above 16, orders go in steps of three.
constexpr unsigned PpmOrderOf(uint8_t flags)
{
    constexpr unsigned kLastPlainOrder = 16;
    const unsigned order = (flags & kPpmOrderMask) + 1;
    return order <= kLastPlainOrder ? order : kLastPlainOrder + (order - kLastPlainOrder) * 3;
}

inline constexpr uint8_t kPpmFirstEscape = 2;

enum class PpmCommand : uint8_t {
    EndOfBlock,
    EscapeItself, ///< As is every value that is not named here.
    EndOfItem,
    Filter,
    Match, ///< Three bytes of distance, the highest first, and one of length.
    Run,   ///< One byte of length.
};

inline constexpr uint32_t kPpmNearestMatch = 2;
inline constexpr uint32_t kPpmShortestMatch = 32;
inline constexpr uint32_t kPpmShortestRun = 4;

/// The interval of a range coder that never carries: when the interval gets small while its first byte is
/// still open, it is cut short.
struct CoderInterval {
    uint32_t low = 0;
    uint32_t range = UINT32_MAX;

    /// Keeps `size` shares of the divided range, and calls `shift` with each byte that is settled.
    void Narrow(uint32_t start, uint32_t size, auto&& shift)
    {
        constexpr uint32_t kFirstByte = 1 << 24;
        constexpr uint32_t kSmallestRange = 1 << 15;
        low += start * range;
        range *= size;
        while (true) {
            if ((low ^ (low + range)) >= kFirstByte) {
                if (range >= kSmallestRange)
                    return;
                range = (0 - low) % kSmallestRange;
            }
            shift(static_cast<uint8_t>(low / kFirstByte));
            low <<= 8;
            range <<= 8;
        }
    }
};

class PpmDecoder final : public BlockDecoder {
public:
    void Reset() override;
    bool Begin(BitReader& bits) override;
    BlockEvent Decode(BitReader& bits, Window& window, uint64_t limit) override;
    std::optional<uint8_t> TakeRecordByte(BitReader& bits) override { return TakeByte(bits); }

private:
    std::optional<uint8_t> TakeByte(BitReader& bits);
    std::optional<uint32_t> TakeNumber(BitReader& bits, int bytes);
    std::optional<BlockEvent> RunCommand(BitReader& bits, Window& window);

    PpmModel model_;
    bool hasModel_ = false;
    uint8_t escape_ = kPpmFirstEscape;
    CoderInterval interval_;
    uint32_t code_ = 0;
};

} // namespace NRar
