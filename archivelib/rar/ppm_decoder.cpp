/*
 * Turns a PPMd block into window bytes. Begin reads the head and loads the code word, then Decode
 * takes bytes from the model, which reads through a RangeDecoder built on the decoder's own
 * interval and code. An escape byte passes control to RunCommand, which either adds to the window
 * or names the event that ends Decode. Model and escape byte carry over between blocks, while
 * interval and code start anew.
 */
#include "archivelib/rar/ppm_decoder.h"

namespace NRar {
namespace {

struct RangeDecoder {
    BitReader& bits;
    CoderInterval& interval;
    uint32_t& code;
    uint32_t point = 0;

    bool Divide(uint32_t total)
    {
        if (total == 0 || total > interval.range)
            return false;
        // From here until Narrow multiplies it again, the range is the size of one share.
        interval.range /= total;
        point = (code - interval.low) / interval.range;
        // Division drops a remainder, so a code can lie past the last share: range 10 and total 3
        // give shares of 3, and offset 9 gives point 3, which is refused.
        return point < total;
    }

    bool Picks(uint8_t, uint32_t end) const { return point < end; }

    void Narrow(uint32_t start, uint32_t size)
    {
        // The code shifts in step with low, so their difference stays the offset in the interval.
        interval.Narrow(start, size, [&](uint8_t) { code = code << 8 | bits.TakeByte(); });
    }
};

} // namespace

void PpmDecoder::Reset()
{
    hasModel_ = false;
    escape_ = kPpmFirstEscape;
}

bool PpmDecoder::Begin(BitReader& bits)
{
    const uint8_t flags = bits.TakeByte();
    if (flags & kPpmNewModel) {
        if (PpmOrderOf(flags) < PpmModel::kLowestOrder)
            return false;
        model_.Start(PpmOrderOf(flags), static_cast<uint32_t>((bits.TakeByte() + 1) * MiB));
        hasModel_ = true;
    }
    if (flags & kPpmNewEscape)
        escape_ = bits.TakeByte();
    interval_ = {};
    code_ = bits.Take(32);
    // A block without a new model goes on with the last one, and fails if there is none since
    // Reset.
    return hasModel_;
}

BlockEvent PpmDecoder::Decode(BitReader& bits, Window& window, uint64_t limit)
{
    while (window.Position() < limit) {
        const auto byte = TakeByte(bits);
        if (!byte)
            return BlockEvent::Damaged;
        if (*byte != escape_)
            window.Put(*byte);
        else if (const auto event = RunCommand(bits, window))
            return *event;
    }
    return BlockEvent::LimitReached;
}

/// Nothing when the command only added to the window.
std::optional<BlockEvent> PpmDecoder::RunCommand(BitReader& bits, Window& window)
{
    const auto command = TakeByte(bits);
    if (!command)
        return BlockEvent::Damaged;
    const auto repeat = [&](uint32_t distance, uint32_t shortest) -> std::optional<BlockEvent> {
        const auto length = TakeByte(bits);
        if (length && window.Repeat(distance, shortest + *length))
            return std::nullopt;
        return BlockEvent::Damaged;
    };
    switch (PpmCommand{*command}) {
    case PpmCommand::EndOfBlock: return BlockEvent::EndOfBlock;
    case PpmCommand::EndOfItem: return BlockEvent::EndOfItemAndBlock;
    case PpmCommand::Filter: return BlockEvent::FilterRecord;
    case PpmCommand::Run: return repeat(1, kPpmShortestRun);
    case PpmCommand::Match: {
        const auto distance = TakeNumber(bits, 3);
        // Bytes 0, 1, 0 give 256 and so a distance of 258.
        return distance ? repeat(kPpmNearestMatch + *distance, kPpmShortestMatch) : BlockEvent::Damaged;
    }
    default: window.Put(escape_); return std::nullopt;
    }
}

std::optional<uint8_t> PpmDecoder::TakeByte(BitReader& bits)
{
    RangeDecoder coder{bits, interval_, code_};
    return model_.Code(coder);
}

std::optional<uint32_t> PpmDecoder::TakeNumber(BitReader& bits, int bytes)
{
    uint32_t number = 0;
    for (; bytes > 0; --bytes) {
        const auto byte = TakeByte(bits);
        if (!byte)
            return std::nullopt;
        number = number << 8 | *byte;
    }
    return number;
}

} // namespace NRar
