// Holders that wipe keys and passwords on every path.
#pragma once

#include "tarvolo/types.h"

#include <type_traits>
#include <utility>

/// A plain record or array, zero at first and wiped when it goes.
template <class T>
    requires std::is_trivially_copyable_v<T>
struct Wiped : T {
    Wiped() : T{} {}
    Wiped(const T& value) : T(value) {}
    Wiped(const Wiped&) = default;
    Wiped& operator=(const Wiped&) = default;
    ~Wiped() { SecureWipe(static_cast<T*>(this), sizeof(T)); }
};

template <size_t kSize>
using SecretBytes = Wiped<std::array<uint8_t, kSize>>;

/// Takes over a string that holds a secret. It cannot grow, so no copy is left behind.
template <class Char>
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::basic_string<Char>&& text) { Take(text); }
    SecretText(SecretText&& other) noexcept { Take(other.text_); }
    ~SecretText() { Wipe(text_); }

    SecretText& operator=(SecretText other) noexcept
    {
        Take(other.text_);
        return *this;
    }

    std::basic_string_view<Char> View() const { return text_; }
    const Char* Get() const { return text_.c_str(); }

private:
    static void Wipe(std::basic_string<Char>& text)
    {
        text.resize(text.capacity());
        SecureWipe(text.data(), text.size() * sizeof(Char));
        text.clear();
    }

    /// A short string is copied by a move, so the source is wiped too.
    void Take(std::basic_string<Char>& source)
    {
        Wipe(text_);
        text_ = std::move(source);
        Wipe(source);
    }

    std::basic_string<Char> text_;
};
