/*
 * Builds the tables that decode canonical prefix codes, and reads the word lengths they are built
 * from. `ReadWordLengths` has `ReadTableCode` build a small code, then decodes the block's lengths
 * with it. `Build` gives each length a row and the short words a table by leading bits; `Decode`
 * tries that table first and leaves the rest to `FindLongWord`.
 */
#include "archivelib/rar/prefix_code.h"

#include "archivelib/rar/lz_format.h"

namespace NRar {
namespace {

bool ReadTableCode(BitReader& bits, PrefixCode& code)
{
    std::array<uint8_t, kTableSymbolCount> lengths{};
    for (size_t at = 0; at < lengths.size();) {
        const auto length = static_cast<uint8_t>(bits.Take(kWordLengthBits));
        const uint32_t zeros = length == kWordLengthEscape ? bits.Take(kWordLengthBits) : 0;
        // A count of 0 after the escape makes the escape value itself the length. Skipped entries
        // keep their 0, and a skip beyond the end just ends the loop.
        if (zeros != 0)
            at += zeros + kZerosBias;
        else
            lengths[at++] = length;
    }
    return code.Build(lengths);
}

} // namespace

bool PrefixCode::Build(ByteView lengths)
{
    std::array<uint32_t, kLongestWord + 1> counts{};
    for (const uint8_t length : lengths)
        ++counts[length];

    uint32_t begin = 0;
    uint32_t rank = 0;
    for (unsigned length = 1; length <= kLongestWord; ++length) {
        // Lengths 1, 2, 2 start row 1 at 0 and row 2 at 16384 with rank 1; the total of 32768 is a
        // full code.
        rows_[length] = {begin, begin, rank};
        begin += counts[length] << (kLongestWord - length);
        rank += counts[length];
    }
    shortWords_.fill({});
    if (begin > 1u << kLongestWord)
        return false;

    symbolsByRank_.resize(rank);
    for (uint16_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const uint8_t length = lengths[symbol];
        if (length == 0)
            continue;
        Row& row = rows_[length];
        const unsigned spareBits = kLongestWord - length;
        // `row.end` moves on with each word placed, so its distance from `begin` counts the
        // earlier symbols of this length.
        symbolsByRank_[row.firstRank + ((row.end - row.begin) >> spareBits)] = symbol;
        if (length <= kShortWord) {
            // A word of 3 bits fills 128 of the 1024 entries, one for each value of the 7 bits
            // after it.
            const size_t first = row.end >> (kLongestWord - kShortWord);
            std::ranges::fill(std::span(shortWords_).subspan(first, size_t{1} << (kShortWord - length)),
                              Word{symbol, length});
        }
        row.end += 1u << spareBits;
    }
    return true;
}

PrefixCode::Word PrefixCode::FindLongWord(uint32_t next) const
{
    for (uint16_t length = kShortWord + 1; length <= kLongestWord; ++length) {
        const Row& row = rows_[length];
        // Rows ascend and an empty one ends where it begins, so the first end above `next` gives
        // the length. `next` is not below row 11, as the short table has failed.
        if (next < row.end)
            return {symbolsByRank_[row.firstRank + ((next - row.begin) >> (kLongestWord - length))], length};
    }
    return {kNoSymbol, 0};
}

bool ReadWordLengths(BitReader& bits, std::span<uint8_t> lengths, bool addsToPrevious)
{
    PrefixCode tableCode;
    if (!ReadTableCode(bits, tableCode))
        return false;
    for (size_t at = 0; at < lengths.size();) {
        const unsigned symbol = tableCode.Decode(bits);
        if (symbol < kTableShortRepeat) {
            lengths[at] = static_cast<uint8_t>(
                addsToPrevious ? (lengths[at] + symbol) % (1 << kWordLengthBits) : symbol);
            ++at;
            continue;
        }
        const bool repeats = symbol < kTableShortZeros;
        // `kNoSymbol` fails here too, and a repeat at the start has no length to copy.
        if (symbol >= kTableSymbolCount || (repeats && at == 0))
            return false;
        const bool isLong = symbol == kTableLongRepeat || symbol == kTableLongZeros;
        const Slot run = isLong ? kLongRun : kShortRun;
        const size_t count = run.base + bits.Take(run.bits);
        const uint8_t length = repeats ? lengths[at - 1] : 0;
        for (const size_t end = std::min(at + count, lengths.size()); at < end; ++at)
            lengths[at] = length;
    }
    return true;
}

} // namespace NRar
