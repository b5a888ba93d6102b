/*
 * Computes a CRC-32 one byte at a time through a table that is built at compile time.
 */
#include "crypto/crc32.h"

namespace NCrypto {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;

constexpr auto kRemainders = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = byte;
        // Bits leave at the low end, and a set one brings in the polynomial. Byte 0x80 is shifted
        // down to 1 and then becomes the polynomial itself.
        for (int bit = 0; bit < 8; ++bit)
            table[byte] = table[byte] >> 1 ^ (table[byte] & 1) * kReflectedPolynomial;
    }
    return table;
}();

} // namespace

uint32_t Crc32(ByteView data)
{
    // Starting from all ones lets leading zero bytes change the result. Empty data gives 0.
    uint32_t crc = ~uint32_t{0};
    for (const uint8_t byte : data)
        crc = crc >> 8 ^ kRemainders[static_cast<uint8_t>(crc ^ byte)];
    return ~crc;
}

} // namespace NCrypto
