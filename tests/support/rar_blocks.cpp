/*
 * Encodes literals, matches and filter records as RAR blocks, all into one BitWriter that both
 * kinds of block share by reference. An LZ block gathers tokens; when it is written, they are
 * counted, each alphabet gets its Huffman code, and the code lengths go out before the tokens. A
 * PPMd block keeps no tokens, as each byte runs through the model at once. Callers go Begin,
 * additions, End. Recent distances, the last code lengths and the model outlive a block, so blocks
 * must be written in stream order.
 */
#include "support/rar_blocks.h"

#include "archivelib/rar/prefix_code.h"

#include <map>

using namespace NRar;

namespace NTest {
namespace {

/// A common letter, so that the escape has to stand for itself too.
constexpr uint8_t kEscape = 'e';

size_t RunAt(ByteView bytes, size_t at, size_t longest)
{
    size_t run = 1;
    while (run < longest && at + run < bytes.size() && bytes[at + run] == bytes[at])
        ++run;
    return run;
}

// A run of zeros longer than kZerosBias becomes the escape and the run less that bias, which is at
// least 1. That leaves 0 free to mark a real length that equals the escape.
void WriteTableCode(BitWriter& out, ByteView lengths)
{
    for (size_t at = 0; at < lengths.size();) {
        const size_t zeros = lengths[at] == 0 ? RunAt(lengths, at, kWordLengthEscape + kZerosBias) : 0;
        const bool isRun = zeros > kZerosBias;
        out.Put(isRun ? kWordLengthEscape : lengths[at], kWordLengthBits);
        if (isRun || lengths[at] == kWordLengthEscape)
            out.Put(isRun ? zeros - kZerosBias : 0, kWordLengthBits);
        at += isRun ? zeros : 1;
    }
}

// Lets the decoder's model encode: Picks answers by the wanted byte instead of by what a stream
// holds, and Narrow appends the bytes that the interval gives out.
struct RangeEncoder {
    BitWriter& out;
    CoderInterval& interval;
    uint8_t wanted;

    bool Divide(uint32_t total) { return (interval.range /= total) != 0; }
    bool Picks(uint8_t byte, uint32_t) const { return byte == wanted; }
    void Narrow(uint32_t start, uint32_t size)
    {
        interval.Narrow(start, size, [&](uint8_t byte) { out.Put(byte, 8); });
    }
};

} // namespace

HuffmanCode::HuffmanCode(std::vector<uint32_t> counts) : lengths_(Depths(counts)), words_(counts.size())
{
    while (std::ranges::max(lengths_) > PrefixCode::kLongestWord) {
        // Halving rounds up, so 3 becomes 2 and 1 stays 1: no symbol in use drops to 0 and loses
        // its word. The counts grow alike, which flattens the tree.
        for (uint32_t& count : counts)
            count -= count / 2;
        lengths_ = Depths(counts);
    }
    // Words ascend by length, then by symbol, so the lengths alone are enough to rebuild them.
    // Lengths {1, 2, 2} give 0, 10 and 11.
    for (uint32_t length = 1, word = 0; length <= PrefixCode::kLongestWord; ++length, word *= 2) {
        for (size_t symbol = 0; symbol < lengths_.size(); ++symbol) {
            if (lengths_[symbol] == length)
                words_[symbol] = word++;
        }
    }
}

Bytes HuffmanCode::Depths(const std::vector<uint32_t>& counts)
{
    Bytes depths(counts.size());
    std::multimap<uint32_t, std::vector<size_t>> trees;
    for (size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] != 0)
            trees.insert({counts[symbol], {symbol}});
    }
    // A lone symbol is never joined below, and depth 0 would mean that it has no word.
    if (trees.size() == 1)
        depths[trees.begin()->second.front()] = 1;
    // Joining the two lightest trees puts all their symbols one level deeper. Counts {1, 1, 2} end
    // in depths {2, 2, 1}.
    while (trees.size() > 1) {
        auto joined = trees.extract(trees.begin());
        const auto other = trees.extract(trees.begin());
        joined.key() += other.key();
        joined.mapped().insert(joined.mapped().end(), other.mapped().begin(), other.mapped().end());
        for (const size_t symbol : joined.mapped())
            ++depths[symbol];
        trees.insert(std::move(joined));
    }
    return depths;
}

void WriteWordLengths(BitWriter& out, ByteView lengths, ByteView previous)
{
    struct Entry {
        unsigned symbol;
        uint32_t extra = 0;
        unsigned extraBits = 0;
    };
    std::vector<Entry> entries;
    for (size_t at = 0; at < lengths.size();) {
        const uint32_t run = RunAt(lengths, at, kLongRun.base + (1 << kLongRun.bits) - 1);
        const bool zeros = lengths[at] == 0;
        // A repeat refers to the length before it, so the first of several equal nonzero lengths
        // goes out as a difference. Zeros have symbols of their own and need no such start.
        if (run >= kShortRun.base && (zeros || (at > 0 && lengths[at] == lengths[at - 1]))) {
            const bool isLong = run >= kLongRun.base;
            const Slot slot = isLong ? kLongRun : kShortRun;
            entries.push_back({unsigned{zeros ? kTableShortZeros : kTableShortRepeat} + isLong,
                               run - slot.base, slot.bits});
            at += run;
        } else {
            // The difference wraps: with words of 4 bits, 3 after 5 is sent as 14. A `previous`
            // that is not empty must be as long as `lengths`.
            entries.push_back({static_cast<unsigned>(lengths[at] - (previous.empty() ? 0 : previous[at])) %
                               (1 << kWordLengthBits)});
            ++at;
        }
    }

    std::vector<uint32_t> counts(kTableSymbolCount);
    for (const Entry& entry : entries)
        ++counts[entry.symbol];
    const HuffmanCode code(counts);
    WriteTableCode(out, code.Lengths());
    for (const Entry& entry : entries) {
        code.Put(out, entry.symbol);
        out.Put(entry.extra, entry.extraBits);
    }
}

void BitWriter::Put(uint32_t value, unsigned count)
{
    while (count > 0) {
        if (freeBits == 0) {
            bytes.push_back(0);
            freeBits = 8;
        }
        // Takes the upper bits first: 101 with two bits free puts 10 in this byte and 1 at the top
        // of the next. Bits of `value` above `count` are masked off.
        const unsigned taken = std::min(count, freeBits);
        count -= taken;
        freeBits -= taken;
        bytes.back() |= (value >> count) % (1u << taken) << freeBits;
    }
}

void BitWriter::PutBytes(ByteView added)
{
    for (const uint8_t byte : added)
        Put(byte, 8);
}

void BitWriter::EndItem()
{
    FillByte();
    itemEnds.push_back(bytes.size());
}

bool LzBlockWriter::AddMatch(uint32_t distance, uint32_t length)
{
    const auto recent = std::ranges::find(distances_, distance);
    const Slot farthestPairs = kPairDistanceSlots.back();
    // A recent distance is tried first, as it is not held to the shortest length for its distance.
    // When no form fits, nothing has been added and the recent distances are unchanged.
    if (recent == distances_.begin() && length == length_) {
        AddSymbol(kMain, kSymbolSameMatch);
    } else if (recent != distances_.end()) {
        AddSymbol(kMain, kSymbolFirstRecent + (recent - distances_.begin()));
        AddInSlot(kLength, 0, kLengthSlots, length - kShortestRecentMatch);
    } else if (length == kPairLength && distance <= farthestPairs.base + (1u << farthestPairs.bits)) {
        AddInSlot(kMain, kSymbolFirstPair, kPairDistanceSlots, distance - 1);
    } else if (length >= ShortestMatchAt(distance)) {
        AddInSlot(kMain, kSymbolFirstMatch, kLengthSlots, length - ShortestMatchAt(distance));
        AddInSlot(kDistance, 0, kDistanceSlots, distance - 1);
        // The low bits of a far distance have their own code, so the plain token that AddInSlot
        // has just added is split in two.
        if (const Token plain = tokens_.back(); plain.bits >= kLowBits) {
            tokens_.pop_back();
            AddPlain(plain.value >> kLowBits, plain.bits - kLowBits);
            AddSymbol(kLow, plain.value % (1 << kLowBits));
        }
    } else {
        return false;
    }
    std::shift_right(distances_.begin(), recent == distances_.end() ? recent : recent + 1, 1);
    distances_.front() = distance;
    length_ = length;
    return true;
}

void LzBlockWriter::AddInSlot(Kind code, unsigned firstSymbol, std::span<const Slot> slots, uint32_t value)
{
    // Finds the last slot whose base is not above `value`: with bases 0, 4 and 8, a 6 takes the
    // second slot and leaves 2 for its extra bits.
    const auto slot = std::ranges::upper_bound(slots, value, {}, &Slot::base) - 1;
    AddSymbol(code, firstSymbol + (slot - slots.begin()));
    AddPlain(value - slot->base, slot->bits);
}

void LzBlockWriter::AddFilterRecord(ByteView record)
{
    AddSymbol(kMain, kSymbolFilter);
    for (const uint8_t byte : record)
        AddPlain(byte, 8);
}

void LzBlockWriter::End(BlockEvent event)
{
    AddSymbol(kMain, kSymbolEnd);
    AddPlain(event == BlockEvent::EndOfBlock, 1);
    if (event != BlockEvent::EndOfBlock) {
        AddPlain(event == BlockEvent::EndOfItemAndBlock, 1);
        // The byte offset is unknown until the codes exist, so a token marks the place. After
        // EndOfItem the tokens wait here, and the next item goes on in the same block.
        tokens_.push_back({kItemEnd});
    }
    if (event != BlockEvent::EndOfItem)
        WriteBlock();
}

void LzBlockWriter::JoinEqualLowBits()
{
    uint32_t previous = 0;
    std::vector<Token*> run;
    for (Token& token : tokens_) {
        if (token.kind != kLow)
            continue;
        // Only a token that repeats the one before it joins the run, with 0 as the value before
        // the first. A full run shrinks to one symbol; its other tokens become plain ones of 0
        // bits, which write nothing.
        if (std::exchange(previous, token.value) == token.value)
            run.push_back(&token);
        else
            run.clear();
        if (run.size() == kSameLowBitsRun) {
            for (Token* const member : run)
                *member = {kPlain};
            *run.front() = {kLow, 0, kSymbolSameLowBits};
            run.clear();
        }
    }
}

void LzBlockWriter::WriteBlock()
{
    JoinEqualLowBits();
    std::vector<HuffmanCode> codes;
    Bytes lengths;
    for (const size_t size : kCodeSizes) {
        std::vector<uint32_t> counts(size);
        for (const Token& token : tokens_) {
            // The Kind values serve as indices here, so the enum has to keep the order of
            // kCodeSizes.
            if (token.kind == codes.size())
                ++counts[token.value];
        }
        Append(lengths, codes.emplace_back(counts).Lengths());
    }

    out_.FillByte();
    out_.Put(0, 1);
    out_.Put(!previousLengths_.empty(), 1);
    WriteWordLengths(out_, lengths, previousLengths_);
    previousLengths_ = lengths;
    for (const Token& token : tokens_) {
        if (token.kind == kItemEnd)
            out_.EndItem();
        else if (token.kind == kPlain)
            out_.Put(token.value, token.bits);
        else
            codes[token.kind].Put(out_, token.value);
    }
}

void PpmBlockWriter::Begin()
{
    out_.FillByte();
    interval_ = {};
    if (std::exchange(hasModel_, true))
        return out_.Put(kPpmBlock, 8);

    uint8_t flags = kPpmBlock | kPpmNewModel | kPpmNewEscape;
    // An order that the flags cannot express is rounded up to the next one. The model starts with
    // that order, not with order_, to match what is sent.
    while (PpmOrderOf(flags) < order_)
        ++flags;
    out_.PutBytes(Bytes{flags, static_cast<uint8_t>(memoryMiB_ - 1), kEscape});
    model_.Start(PpmOrderOf(flags), memoryMiB_ * MiB);
}

void PpmBlockWriter::AddLiteral(uint8_t byte)
{
    if (byte == kEscape)
        AddCommand(PpmCommand::EscapeItself);
    else
        Encode(byte);
}

bool PpmBlockWriter::AddMatch(uint32_t distance, uint32_t length)
{
    const bool isRun = distance < kPpmNearestMatch;
    if (length < (isRun ? kPpmShortestRun : kPpmShortestMatch))
        return false;
    // A match packs distance and length in four bytes, high first: remainders of 0x123 and 5 give
    // 00 01 23 05.
    if (isRun)
        AddCommand(PpmCommand::Run, Bytes{static_cast<uint8_t>(length - kPpmShortestRun)});
    else
        AddCommand(PpmCommand::Match,
                   BytesOf(Be32((distance - kPpmNearestMatch) << 8 | (length - kPpmShortestMatch))));
    return true;
}

void PpmBlockWriter::AddFilterRecord(ByteView record)
{
    AddCommand(PpmCommand::Filter, record);
}

void PpmBlockWriter::End(BlockEvent event)
{
    AddCommand(event == BlockEvent::EndOfBlock ? PpmCommand::EndOfBlock : PpmCommand::EndOfItem);
    // Flushes what the interval still holds; without it the last symbols could not be decoded.
    out_.Put(interval_.low, 32);
    if (event != BlockEvent::EndOfBlock)
        out_.EndItem();
}

void PpmBlockWriter::AddCommand(PpmCommand command, ByteView arguments)
{
    Encode(kEscape);
    Encode(static_cast<uint8_t>(command));
    for (const uint8_t byte : arguments)
        Encode(byte);
}

void PpmBlockWriter::Encode(uint8_t byte)
{
    RangeEncoder coder{out_, interval_, byte};
    if (model_.Code(coder) != byte)
        throw std::logic_error("the model cannot code a byte");
}

} // namespace NTest
