#include "archivelib/rar/prefix_code.h"

namespace NRar {

bool PrefixCode::Build(ByteView lengths)
{
    std::array<uint32_t, kLongestWord + 1> counts{};
    for (const uint8_t length : lengths)
        ++counts[length];

    uint32_t begin = 0;
    uint32_t rank = 0;
    for (unsigned length = 1; length <= kLongestWord; ++length) {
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
        symbolsByRank_[row.firstRank + ((row.end - row.begin) >> spareBits)] = symbol;
        if (length <= kShortWord) {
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
        if (next < row.end)
            return {symbolsByRank_[row.firstRank + ((next - row.begin) >> (kLongestWord - length))], length};
    }
    return {kNoSymbol, 0};
}

} // namespace NRar
