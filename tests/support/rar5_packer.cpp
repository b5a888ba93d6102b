/*
 * Turns items into compressed RAR 5 blocks. An item goes through the forward filter, if one is
 * set, and is appended to a history that outlives it. A greedy search over recent distances and a
 * hash chain then makes tokens, which are held until a block ends, because its Huffman codes are
 * built from their counts. Distances, codes and the block count also carry over, so items must be
 * packed in the order in which they are to be unpacked.
 */
#include "support/rar5_packer.h"

#include "archivelib/rar/lz5_format.h"
#include "support/rar_blocks.h"

#include <bit>

using namespace NRar::V5;
using NRar::kRecentDistanceCount;
using NRar::Slot;

namespace NTest {
namespace {

/// Each filter covers this much, and is announced half of it ahead.
constexpr size_t kFilterStretch = 64 * KiB;
/// Blocks of both sizes, so that their heads need one to three bytes for the size.
constexpr std::array<size_t, 2> kTokensInBlock{4096, 80000};
constexpr size_t kChainDepth = 8;
// Caps the chain table, so a dictionary above 16 MiB is not searched to its full size.
constexpr size_t kLongestChain = 16 * MiB;
constexpr uint32_t kLongestPackedMatch =
    kShortestMatch + kLengthSlots.back().base + (1u << kLengthSlots.back().bits) - 1;
constexpr uint32_t kE8Span = 0x1000000;
constexpr uint8_t kArmCall = 0xEB;

// The first four index `sizes`, `counts` and `codes` in EndBlock, and their order is that of the
// code tables in the stream. kPlain marks raw bits and has no table.
enum Code : uint8_t { kMain, kDistance, kLow, kLength, kPlain };

// For kPlain, `value` is written in `bits` bits; for the others it is a symbol and `bits` stays 0.
struct Token {
    Code code;
    uint8_t bits;
    uint32_t value;
};

// Finds the last slot whose base is not above `value`. The bases must ascend, and the first must
// not exceed `value`.
template <size_t kCount>
size_t SlotOf(const std::array<Slot, kCount>& slots, uint32_t value)
{
    return (std::ranges::upper_bound(slots, value, {}, &Slot::base) - 1) - slots.begin();
}

// `None` would come out as Arm, so a filter must be set before this is called.
uint8_t TypeOf(Rar5Filter filter)
{
    switch (filter) {
    case Rar5Filter::Delta: return static_cast<uint8_t>(FilterType::Delta);
    case Rar5Filter::E8: return static_cast<uint8_t>(FilterType::X86Calls);
    case Rar5Filter::E8E9: return static_cast<uint8_t>(FilterType::X86CallsAndJumps);
    default: return static_cast<uint8_t>(FilterType::Arm);
    }
}

/// What a decoder turns back into `stretch`, which lies at `offset` in its item.
Bytes Forward(const Rar5PackSettings& settings, ByteView stretch, uint64_t offset)
{
    Bytes out(stretch.begin(), stretch.end());
    if (settings.filter == Rar5Filter::Delta) {
        // Gathers the bytes channel by channel and stores each as the previous one minus itself,
        // modulo 256. With one channel, 10, 13, 11 becomes 246, 253, 2.
        size_t to = 0;
        for (uint32_t channel = 0; channel < settings.deltaChannels; ++channel) {
            uint8_t previous = 0;
            for (size_t at = channel; at < stretch.size(); at += settings.deltaChannels) {
                out[to++] = static_cast<uint8_t>(previous - stretch[at]);
                previous = stretch[at];
            }
        }
    } else if (settings.filter == Rar5Filter::E8 || settings.filter == Rar5Filter::E8E9) {
        const uint8_t jump = settings.filter == Rar5Filter::E8E9 ? 0xE9 : 0xE8;
        for (size_t at = 0; at + 4 < out.size();) {
            const uint8_t opcode = out[at++];
            if (opcode != 0xE8 && opcode != jump)
                continue;
            // `at` is already past the opcode, so this is the place of the address field in the
            // item, modulo 16 MiB.
            const auto here = static_cast<int32_t>((at + offset) % kE8Span);
            const int32_t relative = static_cast<int32_t>(RecordAt<Le32>(out, at)->Get());
            // The ranges mirror the decoder's tests, so that it can undo the change. With `here`
            // at 0x100, 0x20 becomes 0x120, and 0xFFFFF0, whose sum would pass the span, becomes
            // -0x10. Values outside both ranges stay.
            int32_t absolute = relative;
            if (relative >= -here && relative < static_cast<int32_t>(kE8Span) - here)
                absolute = relative + here;
            else if (relative >= static_cast<int32_t>(kE8Span) - here &&
                     relative < static_cast<int32_t>(kE8Span))
                absolute = relative - static_cast<int32_t>(kE8Span);
            std::ranges::copy(BytesOf(Le32(static_cast<uint32_t>(absolute))), out.begin() + at);
            at += 4;
        }
    } else if (settings.filter == Rar5Filter::Arm) {
        // Takes whole four-byte words and adds the word's index in the item to the 24-bit target:
        // 0x10 at byte 0x100 becomes 0x10 + 0x40 = 0x50.
        for (size_t at = 0; at + 3 < out.size(); at += 4) {
            if (out[at + 3] != kArmCall)
                continue;
            const uint32_t target = out[at] | out[at + 1] << 8 | out[at + 2] << 16;
            const auto moved = static_cast<uint32_t>(target + (offset + at) / 4);
            out[at] = static_cast<uint8_t>(moved);
            out[at + 1] = static_cast<uint8_t>(moved >> 8);
            out[at + 2] = static_cast<uint8_t>(moved >> 16);
        }
    }
    return out;
}

} // namespace

struct Rar5Packer::State {
    // `chain` takes its size from `reach`, which must stay declared before it. With at least
    // `reach` entries, no place is overwritten while it can still be reached.
    explicit State(Rar5PackSettings settings)
        : settings(settings), reach(std::min<uint64_t>(settings.dictionarySize, kLongestChain)),
          chain(std::bit_ceil(reach))
    {
    }

    Bytes Pack(ByteView item)
    {
        tokens.clear();
        blocks.clear();
        const size_t begin = history.size();
        struct Stretch {
            size_t begin;
            size_t length;
            // Where its filter token goes: half a stretch ahead, but not before the item. The
            // stretch at 64 KiB is announced at 32 KiB, the first at 0.
            size_t announceAt;
        };
        std::vector<Stretch> stretches;
        if (settings.filter == Rar5Filter::None) {
            Append(history, item);
        } else {
            for (size_t at = 0; at < item.size(); at += kFilterStretch) {
                const ByteView stretch = item.subspan(at, std::min(kFilterStretch, item.size() - at));
                stretches.push_back(
                    {begin + at, stretch.size(), begin + at - std::min(at, kFilterStretch / 2)});
                Append(history, Forward(settings, stretch, at));
            }
        }

        auto stretch = stretches.begin();
        // An empty item skips this loop and still gets one block, marked as the last.
        for (size_t at = begin; at < history.size();) {
            for (; stretch != stretches.end() && stretch->announceAt <= at; ++stretch)
                AddFilter(stretch->begin - at, stretch->length);
            // A match stops at the next announcement, so that the filter token falls exactly
            // there. Those already due are out, so `end` lies beyond `at`.
            const size_t end =
                std::min(history.size(), stretch == stretches.end() ? SIZE_MAX : stretch->announceAt);
            at += AddNext(at, end);
            // The limit alternates with `blockCount`, which runs on over items. A match adds its
            // tokens together, so a block can end slightly above it.
            if (tokens.size() >= kTokensInBlock[blockCount % kTokensInBlock.size()])
                EndBlock(false);
        }
        EndBlock(true);
        Bytes packed;
        for (Bytes& block : blocks)
            Append(packed, block);
        return packed;
    }

    /// Adds a literal or a match, and answers the bytes it covers.
    size_t AddNext(size_t at, size_t end)
    {
        const size_t longest = std::min<size_t>(end - at, kLongestPackedMatch);
        uint64_t bestDistance = 0;
        size_t bestLength = 0;
        for (const uint64_t distance : distances) {
            if (distance != 0 && distance <= at) {
                const size_t length = MatchLength(at, distance, longest);
                if (length >= kShortestMatch && length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
        }
        if (at + 4 <= history.size()) {
            size_t candidate = head[Hash(at)];
            for (size_t step = 0; step < kChainDepth && candidate != 0; ++step) {
                const size_t from = candidate - 1;
                const uint64_t distance = at - from;
                // The chain leads to ever older places, so the remaining candidates are out of
                // reach too.
                if (distance > reach)
                    break;
                // The length must also cover the bonus: AddMatch subtracts it along with the
                // shortest length, and the unsigned result must not wrap.
                const size_t length = MatchLength(at, distance, longest);
                // A recent distance costs less than a new one.
                if (length > bestLength + 1 && length >= kShortestMatch + LengthBonus(distance)) {
                    bestLength = length;
                    bestDistance = distance;
                }
                candidate = chain[from % chain.size()];
            }
        }

        const size_t covered = std::max<size_t>(bestLength, 1);
        if (bestLength == 0)
            Add(kMain, history[at]);
        else
            AddMatch(bestDistance, static_cast<uint32_t>(bestLength));
        for (size_t position = at; position < at + covered; ++position)
            Insert(position);
        return covered;
    }

    size_t MatchLength(size_t at, uint64_t distance, size_t longest) const
    {
        size_t length = 0;
        // The source may overlap the bytes being matched: at distance 1, a run of equal bytes
        // matches itself. `longest` must keep `at + length` inside `history`.
        while (length < longest && history[at + length] == history[at + length - distance])
            ++length;
        return length;
    }

    size_t Hash(size_t at) const
    {
        constexpr uint32_t kGoldenRatio = 0x9E3779B1;
        // The product wraps at 32 bits, and its top 18 bits index `head`. Four bytes must lie at
        // `at`.
        return (RecordAt<Le32>(history, at)->Get() * kGoldenRatio) >> (32 - kHashBits);
    }

    void Insert(size_t at)
    {
        if (at + 4 > history.size())
            return;
        uint32_t& first = head[Hash(at)];
        // The old head goes into the chain before it is replaced. Places are kept plus one, since
        // 0 ends a chain.
        chain[at % chain.size()] = first;
        first = static_cast<uint32_t>(at + 1);
    }

    // Uses one symbol when distance and length both repeat, an index for another recent distance,
    // and otherwise a distance slot with extra bits. The distance ends up in front each time, as
    // in the decoder's list.
    void AddMatch(uint64_t distance, uint32_t length)
    {
        const auto recent = std::ranges::find(distances, distance);
        if (recent == distances.begin() && length == lastLength) {
            Add(kMain, kSymbolSameMatch);
        } else if (recent != distances.end()) {
            Add(kMain, kSymbolFirstRecent + (recent - distances.begin()));
            AddInSlot(kLength, 0, length - kShortestMatch);
            // Moves the newer entries back over the one used: with {5, 9, 7, 3} and a distance of
            // 7, the list ends as {7, 5, 9, 3}.
            std::shift_right(distances.begin(), recent + 1, 1);
        } else {
            AddInSlot(kMain, kSymbolFirstMatch, length - LengthBonus(distance) - kShortestMatch);
            unsigned slot = 0;
            while (slot + 1 < DistanceSlotCount() && DistanceSlotBase(slot + 1) <= distance - 1)
                ++slot;
            Add(kDistance, slot);
            const uint64_t extra = distance - 1 - DistanceSlotBase(slot);
            const unsigned bits = DistanceSlotBits(slot);
            // Wide slots send their lowest bits through a code of their own, behind the plain
            // upper bits.
            if (bits < kLowBits) {
                AddPlain(static_cast<uint32_t>(extra), bits);
            } else {
                AddPlain(static_cast<uint32_t>(extra >> kLowBits), bits - kLowBits);
                Add(kLow, extra % kLowBitsSymbolCount);
            }
            std::shift_right(distances.begin(), distances.end(), 1);
        }
        distances.front() = distance;
        lastLength = length;
    }

    void AddInSlot(Code code, unsigned firstSymbol, uint32_t value)
    {
        const size_t slot = SlotOf(kLengthSlots, value);
        Add(code, firstSymbol + slot);
        AddPlain(value - kLengthSlots[slot].base, kLengthSlots[slot].bits);
    }

    void AddFilter(uint64_t ahead, uint64_t length)
    {
        Add(kMain, kSymbolFilter);
        for (const uint64_t number : {ahead, length}) {
            // At least one byte, even for 0. A length of 65536 has 17 bits and takes three: a
            // count of 2, then 0, 0 and 1.
            const unsigned bytes = std::max(1u, (static_cast<unsigned>(std::bit_width(number)) + 7) / 8);
            AddPlain(bytes - 1, 2);
            for (unsigned index = 0; index < bytes; ++index)
                AddPlain(static_cast<uint8_t>(number >> (8 * index)), 8);
        }
        AddPlain(TypeOf(settings.filter), kFilterTypeBits);
        if (settings.filter == Rar5Filter::Delta)
            AddPlain(settings.deltaChannels - 1, kChannelBits);
    }

    void Add(Code code, size_t symbol) { tokens.push_back({code, 0, static_cast<uint32_t>(symbol)}); }
    void AddPlain(uint32_t value, unsigned bits)
    {
        if (bits > 0)
            tokens.push_back({kPlain, static_cast<uint8_t>(bits), value});
    }

    // Must agree with the version that CompressionInfo gives by the same comparison, since the
    // size of the distance table depends on it.
    unsigned DistanceSlotCount() const
    {
        return settings.dictionarySize > kLargestDictionary0 ? kDistanceSlotCount1 : kDistanceSlotCount0;
    }

    /// Keeps the codes of the block before when they have a word for every symbol.
    void EndBlock(bool isLast)
    {
        const std::array<size_t, 4> sizes{kMainSymbolCount, DistanceSlotCount(), kLowBitsSymbolCount,
                                          kLengthSlots.size()};
        std::array<std::vector<uint32_t>, 4> counts;
        for (size_t code = 0; code < sizes.size(); ++code)
            counts[code].resize(sizes[code]);
        for (const Token& token : tokens) {
            if (token.code != kPlain)
                ++counts[token.code][token.value];
        }
        // The first block has no codes to keep, and one without tokens gets new ones.
        bool keepsCodes = !codes.empty() && !tokens.empty();
        for (size_t code = 0; code < sizes.size() && keepsCodes; ++code) {
            for (size_t symbol = 0; symbol < sizes[code]; ++symbol)
                keepsCodes = keepsCodes && (counts[code][symbol] == 0 || codes[code].Lengths()[symbol] != 0);
        }

        BitWriter body;
        if (!keepsCodes) {
            codes.clear();
            // The lengths of all four codes go out as one run ahead of the tokens, and count
            // towards the block size.
            Bytes lengths;
            for (std::vector<uint32_t>& count : counts)
                Append(lengths, codes.emplace_back(std::move(count)).Lengths());
            WriteWordLengths(body, lengths, {});
        }
        for (const Token& token : tokens) {
            if (token.code == kPlain)
                body.Put(token.value, token.bits);
            else
                codes[token.code].Put(body, token.value);
        }
        tokens.clear();
        ++blockCount;

        const size_t size = body.bytes.size();
        const unsigned sizeBytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
        // The low three bits hold the bits used in the last byte, less one: with 3 free, 5 are
        // used and 4 is stored.
        const auto flags =
            static_cast<uint8_t>((7 - body.freeBits % 8) | (sizeBytes - 1) << kBlockSizeBytesShift |
                                 (isLast ? kBlockIsLast : 0) | (keepsCodes ? 0 : kBlockHasTables));
        Bytes& block = blocks.emplace_back(Bytes{flags, 0});
        uint8_t check = kBlockCheckSeed ^ flags;
        for (unsigned index = 0; index < sizeBytes; ++index) {
            block.push_back(static_cast<uint8_t>(size >> (8 * index)));
            check ^= block.back();
        }
        // Fills the byte held at 0 above. The check covers the flags and the size bytes, not the
        // block's data.
        block[1] = check;
        Append(block, body.bytes);
    }

    static constexpr unsigned kHashBits = 18;

    const Rar5PackSettings settings;
    const uint64_t reach;
    Bytes history; ///< Of all items, as the decoder's window has it: before the filters.
    std::vector<uint32_t> head = std::vector<uint32_t>(1 << kHashBits);
    std::vector<uint32_t> chain; ///< The place before with the same hash, plus one.
    std::array<uint64_t, kRecentDistanceCount> distances{};
    uint32_t lastLength = 0;

    std::vector<Token> tokens;
    std::vector<HuffmanCode> codes;
    std::vector<Bytes> blocks;
    size_t blockCount = 0;
};

Rar5Packer::Rar5Packer(Rar5PackSettings settings) : state_(std::make_unique<State>(settings)) {}

Rar5Packer::~Rar5Packer() = default;

Bytes Rar5Packer::Pack(ByteView item)
{
    return state_->Pack(item);
}

uint64_t Rar5Packer::CompressionInfo(bool solidContinuation) const
{
    constexpr uint64_t kNormalMethod = 3;
    const uint64_t size = state_->settings.dictionarySize;
    const uint64_t version = size > kLargestDictionary0 ? 1 : 0;
    // Gives the dictionary as doublings of the smallest, which needs a power of two: 4 MiB over
    // 128 KiB is 32, stored as 5.
    return version | (solidContinuation ? kInfoSolid : 0) | kNormalMethod << kInfoMethodShift |
           uint64_t(std::countr_zero(size / kSmallestDictionary)) << kInfoDictionaryShift;
}

} // namespace NTest
