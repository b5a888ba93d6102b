// Counted strings. A BSTR points at its text, which stands in a `malloc` block behind a 32-bit byte count
// and ends in a zero character. One handed out through an out-parameter belongs to the receiver.
#pragma once

#include "tarvolo/types.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

using BSTR = WCHAR*;

/// A new string of any bytes; null when memory runs out.
template <class Char>
Char* SysAllocStringBytes(const void* bytes, size_t size) noexcept
{
    if (size > std::numeric_limits<uint32_t>::max())
        return nullptr;
    const auto count = static_cast<uint32_t>(size);
    const size_t characters = (size + sizeof(Char) - 1) / sizeof(Char) + 1;
    auto* block = static_cast<char*>(std::calloc(1, sizeof count + characters * sizeof(Char)));
    if (!block)
        return nullptr;
    std::memcpy(block, &count, sizeof count);
    if (size != 0)
        std::memcpy(block + sizeof count, bytes, size);
    return reinterpret_cast<Char*>(block + sizeof count);
}

inline BSTR SysAllocString(StringView text) noexcept
{
    return SysAllocStringBytes<WCHAR>(text.data(), text.size() * sizeof(WCHAR));
}

template <class Char>
uint32_t SysStringByteLen(const Char* text) noexcept
{
    uint32_t count = 0;
    if (text)
        std::memcpy(&count, reinterpret_cast<const char*>(text) - sizeof count, sizeof count);
    return count;
}

template <class Char>
uint32_t SysStringLen(const Char* text) noexcept
{
    return SysStringByteLen(text) / sizeof(Char);
}

/// Wipes the text as well: passwords travel in these strings.
template <class Char>
void SysFreeString(Char* text) noexcept
{
    if (text) {
        SecureWipe(text, SysStringByteLen(text));
        std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
    }
}

/// Owns a counted string, or none. Making one throws when memory runs out.
template <class Char>
class BasicBstr {
public:
    BasicBstr() = default;
    explicit BasicBstr(std::basic_string_view<Char> text) : BasicBstr(text.data(), text.size() * sizeof(Char))
    {
    }
    explicit BasicBstr(ByteView bytes) : BasicBstr(bytes.data(), bytes.size()) {}
    BasicBstr(BasicBstr&& other) noexcept : text_(other.Detach()) {}
    ~BasicBstr() { SysFreeString(text_); }

    BasicBstr& operator=(BasicBstr other) noexcept
    {
        std::swap(text_, other.text_);
        return *this;
    }

    explicit operator bool() const { return text_ != nullptr; }
    Char* Get() const { return text_; }
    std::basic_string_view<Char> View() const { return {text_, SysStringLen(text_)}; }

    /// Passes the string on to the caller.
    [[nodiscard]] Char* Detach() { return std::exchange(text_, nullptr); }

    /// The emptied string, as the out-parameter of a call.
    Char** Put()
    {
        SysFreeString(Detach());
        return &text_;
    }

private:
    BasicBstr(const void* bytes, size_t size) : text_(SysAllocStringBytes<Char>(bytes, size))
    {
        if (!text_)
            throw std::bad_alloc();
    }

    Char* text_ = nullptr;
};

using Bstr = BasicBstr<WCHAR>;
