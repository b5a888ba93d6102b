// The plain types that every interface is made of. They keep their Windows x86-64 layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

/// Marks a constant of these headers as each library's own copy. GCC would make a constant of default
/// visibility one symbol for the whole process (GNU-unique), and glibc never unloads a library that defines
/// such a symbol: a plug-in built without hidden visibility would stay loaded for good.
#define TARVOLO_LOCAL [[gnu::visibility("hidden")]]

/// Every string at an interface is UTF-16.
using WCHAR = char16_t;
using String = std::u16string;
using StringView = std::u16string_view;

using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;

/// Characters, the terminator included, of a path buffer that the engine gives to a host.
TARVOLO_LOCAL inline constexpr uint32_t MAX_PATH = 260;

TARVOLO_LOCAL inline constexpr uint64_t KiB = 1024;
TARVOLO_LOCAL inline constexpr uint64_t MiB = 1024 * KiB;
TARVOLO_LOCAL inline constexpr uint64_t GiB = 1024 * MiB;

/// The text of a string argument; a null pointer is the empty text.
constexpr StringView ViewOf(const WCHAR* text)
{
    return text ? StringView(text) : StringView();
}

/// Overwrites memory with zeros by writes that the compiler may not drop.
inline void SecureWipe(void* data, size_t size)
{
    if (size != 0) {
        std::memset(data, 0, size);
        asm volatile("" : : "r"(data) : "memory");
    }
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    std::array<uint8_t, 8> Data4;

    bool operator==(const GUID&) const = default;
};
static_assert(sizeof(GUID) == 16);

/// The identifier written as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", in capitals.
consteval GUID MakeGuid(std::string_view text)
{
    const auto take = [&text](int digits) {
        text.remove_prefix(text.starts_with('-') ? 1 : 0);
        uint32_t value = 0;
        for (; digits > 0; --digits, text.remove_prefix(1))
            value = value * 16 + static_cast<uint32_t>(std::string_view("0123456789ABCDEF").find(text.at(0)));
        return value;
    };
    GUID guid{take(8), static_cast<uint16_t>(take(4)), static_cast<uint16_t>(take(4)), {}};
    for (uint8_t& byte : guid.Data4)
        byte = static_cast<uint8_t>(take(2));
    return guid;
}

/// A moment, in ticks of 100 ns since 1601-01-01 UTC.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;

    static constexpr FILETIME FromTicks(uint64_t ticks)
    {
        return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    }
    constexpr uint64_t Ticks() const { return uint64_t{dwHighDateTime} << 32 | dwLowDateTime; }

    bool operator==(const FILETIME&) const = default;
};

TARVOLO_LOCAL inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
TARVOLO_LOCAL inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
TARVOLO_LOCAL inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
TARVOLO_LOCAL inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
