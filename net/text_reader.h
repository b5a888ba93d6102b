// Taking apart a line that a server sent.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <string_view>

/// Takes one thing after another off the front of a text. What is not there is not taken.
class TextReader {
public:
    explicit TextReader(std::string_view text) : rest_(text) {}

    bool AtEnd() const { return rest_.empty(); }

    [[nodiscard]] bool Take(std::string_view expected)
    {
        const bool isThere = rest_.starts_with(expected);
        rest_.remove_prefix(isThere ? expected.size() : 0);
        return isThere;
    }

    /// A decimal number that fits `value`, after any blanks.
    template <std::unsigned_integral Number>
    [[nodiscard]] bool TakeNumber(Number& value, size_t mostDigits = std::string_view::npos)
    {
        const std::string_view text = rest_.substr(std::min(rest_.find_first_not_of(' '), rest_.size()));
        const std::string_view digits = text.substr(0, mostDigits);
        const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value);
        if (error == std::errc())
            rest_ = {end, text.end()};
        return error == std::errc();
    }

private:
    std::string_view rest_;
};
