// Bytes seen as records and texts, and the bounds-checked view of bytes that cannot be trusted.
#pragma once

#include "tarvolo/types.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <type_traits>
#include <vector>

using Bytes = std::vector<uint8_t>;

/// A type that is nothing but its bytes: it has no padding and owns nothing.
template <class T>
concept Record = std::has_unique_object_representations_v<T> && !std::is_pointer_v<T>;

/// The bytes of one record, or of the elements of an array, vector, span or string.
template <class T>
ByteView BytesOf(const T& value)
{
    if constexpr (std::ranges::contiguous_range<T>) {
        static_assert(Record<std::ranges::range_value_t<T>>);
        return {reinterpret_cast<const uint8_t*>(std::ranges::data(value)), std::span(value).size_bytes()};
    } else {
        static_assert(Record<T>);
        return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
    }
}

template <class T>
    requires(!std::is_const_v<T>)
MutableByteView MutableBytesOf(T& value)
{
    const ByteView bytes = BytesOf(value);
    return {const_cast<uint8_t*>(bytes.data()), bytes.size()};
}

/// The buffer argument of an interface method.
inline ByteView BytesAt(const void* data, size_t size)
{
    return {static_cast<const uint8_t*>(data), size};
}

inline MutableByteView MutableBytesAt(void* data, size_t size)
{
    return {static_cast<uint8_t*>(data), size};
}

inline std::string_view TextOf(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The text of a fixed-size field, up to its first zero.
template <class Char, size_t kSize>
constexpr std::basic_string_view<Char> FieldText(const std::array<Char, kSize>& field)
{
    return {field.begin(), std::ranges::find(field, Char{})};
}

inline void FillWithZeros(MutableByteView bytes)
{
    std::fill_n(bytes.data(), bytes.size(), uint8_t{0});
}

inline bool IsAllZeros(ByteView bytes)
{
    return bytes.empty() ||
           (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

/// Whether `size` bytes at `offset` end at or before `limit`. It cannot overflow.
constexpr bool FitsWithin(uint64_t offset, uint64_t size, uint64_t limit)
{
    return offset <= limit && size <= limit - offset;
}

/// A part of the bytes, or nothing when it does not lie wholly inside.
inline std::optional<ByteView> SliceAt(ByteView bytes, uint64_t offset, uint64_t size)
{
    return FitsWithin(offset, size, bytes.size()) ? std::optional(bytes.subspan(offset, size)) : std::nullopt;
}

/// A copy of the record at an offset, or nothing when it does not lie wholly inside.
template <Record T>
std::optional<T> RecordAt(ByteView bytes, uint64_t offset = 0)
{
    if (!FitsWithin(offset, sizeof(T), bytes.size()))
        return std::nullopt;
    T record;
    std::memcpy(static_cast<void*>(&record), bytes.data() + offset, sizeof record);
    return record;
}

/// Takes one thing after another off the front of some bytes. What is not wholly there is not taken.
class ByteReader {
public:
    explicit ByteReader(ByteView bytes) : rest_(bytes) {}

    ByteView Rest() const { return rest_; }
    bool AtEnd() const { return rest_.empty(); }

    [[nodiscard]] std::optional<ByteView> Take(uint64_t size)
    {
        const auto taken = SliceAt(rest_, 0, size);
        if (taken)
            rest_ = rest_.subspan(size);
        return taken;
    }

    template <Record T>
    [[nodiscard]] std::optional<T> Take()
    {
        const auto bytes = Take(sizeof(T));
        return bytes ? RecordAt<T>(*bytes) : std::nullopt;
    }

private:
    ByteView rest_;
};

/// Appends a record, or the elements of a range.
template <class T>
void Append(Bytes& bytes, const T& value)
{
    const ByteView added = BytesOf(value);
    const size_t end = bytes.size();
    bytes.resize(end + added.size());
    std::copy_n(added.data(), added.size(), bytes.data() + end);
}
