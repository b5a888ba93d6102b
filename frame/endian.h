// Integer fields of a stated byte order, for declaring the records of a file format.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

template <std::integral T>
constexpr T ByteSwapped(T value)
{
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(bits));
    else if constexpr (sizeof(T) == 4)
        return static_cast<T>(__builtin_bswap32(bits));
    else
        return static_cast<T>(__builtin_bswap64(bits));
}

/// Reads and is assigned like a `T`. It needs no alignment, so a record of such fields has no padding.
template <std::integral T, std::endian kOrder>
class Endian {
public:
    Endian() = default;
    constexpr Endian(T value) : bytes_(std::bit_cast<Storage>(Ordered(value))) {}

    constexpr operator T() const { return Get(); }
    constexpr T Get() const { return Ordered(std::bit_cast<T>(bytes_)); }

private:
    using Storage = std::array<uint8_t, sizeof(T)>;

    static constexpr T Ordered(T value) { return kOrder == std::endian::native ? value : ByteSwapped(value); }

    Storage bytes_;
};

using Le16 = Endian<uint16_t, std::endian::little>;
using Le32 = Endian<uint32_t, std::endian::little>;
using Le64 = Endian<uint64_t, std::endian::little>;
using Be16 = Endian<uint16_t, std::endian::big>;
using Be32 = Endian<uint32_t, std::endian::big>;
using Be64 = Endian<uint64_t, std::endian::big>;
