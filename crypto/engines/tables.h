// The tables of AES, worked out by the compiler from their definitions in FIPS-197. A word is one column of
// the state, with row 0 in its low bits.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace NCrypto {

using ByteTable = std::array<uint8_t, 256>;
/// What a byte in row 0 adds to its column; rotated by whole bytes, what it adds from the other rows.
using ColumnTable = std::array<uint32_t, 256>;

/// The product in the field of AES.
constexpr uint8_t FieldProduct(uint8_t left, uint8_t right)
{
    constexpr int kModulus = 0x11B;
    int product = 0;
    for (int bit = 7; bit >= 0; --bit) {
        product = product << 1 ^ (product >> 7) * kModulus;
        product ^= (right >> bit & 1) * left;
    }
    return static_cast<uint8_t>(product);
}

inline constexpr ByteTable kSBox = [] {
    constexpr uint8_t kAffineConstant = 0x63;
    constexpr uint8_t kGenerator = 0x03;
    constexpr uint8_t kGeneratorInverse = 0xF6;

    ByteTable box{kAffineConstant};
    uint8_t value = 1;
    uint8_t inverse = 1;
    do {
        box[value] = kAffineConstant;
        for (int shift = 0; shift <= 4; ++shift)
            box[value] ^= std::rotl(inverse, shift);
        value = FieldProduct(value, kGenerator);
        inverse = FieldProduct(inverse, kGeneratorInverse);
    } while (value != 1);
    return box;
}();

inline constexpr ByteTable kInverseSBox = [] {
    ByteTable box{};
    for (unsigned value = 0; value < box.size(); ++value)
        box[kSBox[value]] = static_cast<uint8_t>(value);
    return box;
}();

constexpr ColumnTable SubstitutedAndMixed(const ByteTable& box, std::array<uint8_t, 4> coefficients)
{
    ColumnTable table{};
    for (unsigned value = 0; value < table.size(); ++value) {
        for (unsigned row = 0; row < coefficients.size(); ++row)
            table[value] |= uint32_t{FieldProduct(box[value], coefficients[row])} << 8 * row;
    }
    return table;
}

inline constexpr ColumnTable kEncryptRound = SubstitutedAndMixed(kSBox, {2, 1, 1, 3});
inline constexpr ColumnTable kDecryptRound = SubstitutedAndMixed(kInverseSBox, {14, 9, 13, 11});

/// The column that comes of looking up row 0 of `from0`, row 1 of `from1`, and so on.
template <class Table>
constexpr uint32_t LookUpColumn(const Table& table, uint32_t from0, uint32_t from1, uint32_t from2,
                                uint32_t from3)
{
    const auto row = [&](uint32_t column, int shift) {
        return std::rotl(uint32_t{table[static_cast<uint8_t>(column >> shift)]}, shift);
    };
    return row(from0, 0) ^ row(from1, 8) ^ row(from2, 16) ^ row(from3, 24);
}

} // namespace NCrypto
