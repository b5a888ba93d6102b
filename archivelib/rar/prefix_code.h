#pragma once

#include "archivelib/rar/bit_reader.h"

namespace NRar {

/// A canonical Huffman code: shorter words come first, and words of one length go by their symbols.
class PrefixCode {
public:
    static constexpr unsigned kLongestWord = 15;
    /// The answer to bits that begin no word, which an incomplete code has. It is above every symbol.
    static constexpr unsigned kNoSymbol = 0xFFFF;

    /// Takes the length of each symbol's word, 0 for an unused symbol. False when there are more words than
    /// these lengths have room for.
    [[nodiscard]] bool Build(ByteView lengths);

    unsigned Decode(BitReader& bits) const
    {
        const uint32_t next = bits.Peek(kLongestWord);
        Word word = shortWords_[next >> (kLongestWord - kShortWord)];
        if (word.length == 0)
            word = FindLongWord(next);
        bits.Skip(word.length);
        return word.symbol;
    }

private:
    static constexpr unsigned kShortWord = 10;

    struct Word {
        uint16_t symbol;
        uint16_t length;
    };

    /// The words of one length, each filled up with zeros to the longest.
    struct Row {
        uint32_t begin;
        uint32_t end;
        uint32_t firstRank;
    };

    Word FindLongWord(uint32_t next) const;

    std::array<Word, 1 << kShortWord> shortWords_{}; ///< By the bits that begin with the word.
    std::array<Row, kLongestWord + 1> rows_{};
    std::vector<uint16_t> symbolsByRank_;
};

/// Reads the code in which a block writes its word lengths, and then the lengths in it (lz_format.h). Up to
/// version 4 the lengths are differences to `lengths` as they are. False when the data is impossible.
[[nodiscard]] bool ReadWordLengths(BitReader& bits, std::span<uint8_t> lengths, bool addsToPrevious);

} // namespace NRar
