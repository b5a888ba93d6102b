#pragma once

#include "tarvolo/types.h"

#include <array>
#include <cstring>
#include <memory>

namespace NRar {

/// The latest bytes of a stream, before any filter, in a ring. It grows with the stream up to what the
/// dictionary and the output need, so a small item costs little whatever its header claims.
class Window {
public:
    /// What may be added after one `MakeRoom`; the last match may go beyond it.
    static constexpr size_t kStep = 256 * KiB;
    static constexpr size_t kLongestMatch = 4100;
    /// How far behind the end the output may still be, for a filter that waits for its stretch.
    static constexpr size_t kLongestHeldBack = 4 * MiB;

    /// Forgets the stream. A match may reach `reach` back.
    void Clear(uint64_t reach)
    {
        reach_ = reach;
        base_ = oldest_ = 0;
        fill_ = 0;
    }

    /// Lets matches reach further from here on.
    void Extend(uint64_t reach) { reach_ = std::max(reach_, reach); }

    uint64_t Reach() const { return reach_; }

    /// What the ring grows to for a reach: with room for a step and for what the output holds back.
    static uint64_t CapacityFor(uint64_t reach)
    {
        return std::max<uint64_t>(reach, kLongestHeldBack) + kStep + kLongestMatch + kCopyUnit;
    }

    void MakeRoom()
    {
        if (const uint64_t wanted = Wanted(); capacity_ < wanted)
            Grow(static_cast<size_t>(
                std::max(wanted, std::min(CapacityFor(reach_), 2 * uint64_t{capacity_}))));
    }

    /// The count of all bytes since `Clear`.
    uint64_t Position() const { return base_ + fill_; }

    /// The bytes between two positions that are still held, in one piece or two.
    std::array<ByteView, 2> Between(uint64_t from, uint64_t to) const
    {
        const uint64_t back = Position() - from;
        const size_t size = static_cast<size_t>(to - from);
        const size_t begin = back <= fill_ ? fill_ - back : static_cast<size_t>(fill_ + capacity_ - back);
        const size_t first = std::min(size, capacity_ - begin);
        return {ByteView(bytes_.get() + begin, first), ByteView(bytes_.get(), size - first)};
    }

    void Put(uint8_t byte)
    {
        bytes_[fill_] = byte;
        if (++fill_ == capacity_)
            Wrap();
    }

    /// Adds a match. False when it begins at no byte that is within reach.
    [[nodiscard]] bool Repeat(uint64_t distance, size_t length)
    {
        if (distance == 0 || distance > reach_ || distance > Position() - oldest_ || length > kLongestMatch)
            return false;
        const size_t from = distance <= fill_ ? static_cast<size_t>(fill_ - distance)
                                              : static_cast<size_t>(fill_ + capacity_ - distance);
        uint8_t* const to = bytes_.get() + fill_;
        const uint8_t* const source = bytes_.get() + from;
        if (fill_ + length > capacity_ || from + length > capacity_) {
            RepeatAcrossTheEnd(from, length);
        } else if (distance >= kCopyUnit) {
            for (size_t at = 0; at < length; at += kCopyUnit)
                std::memcpy(to + at, source + at, kCopyUnit);
            fill_ += length;
        } else if (distance == 1) {
            std::memset(to, *source, length);
            fill_ += length;
        } else {
            for (size_t at = 0; at < length; ++at)
                to[at] = source[at];
            fill_ += length;
        }
        if (fill_ == capacity_)
            Wrap();
        return true;
    }

private:
    /// A match may write this much further than its length.
    static constexpr size_t kCopyUnit = 16;

    /// The ring needs no more than the bytes so far and those of the next step.
    uint64_t Wanted() const { return std::min(CapacityFor(reach_), Position() + 2 * kStep + kLongestMatch); }

    void Wrap()
    {
        base_ += capacity_;
        fill_ = 0;
    }

    void Grow(size_t capacity)
    {
        auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity + kCopyUnit);
        // The bytes that are held, oldest first, from the start.
        const size_t held = static_cast<size_t>(std::min<uint64_t>(Position(), capacity_));
        size_t to = 0;
        for (const ByteView piece : Between(Position() - held, Position())) {
            std::ranges::copy(piece, bytes.get() + to);
            to += piece.size();
        }
        base_ = oldest_ = Position() - held;
        fill_ = held;
        capacity_ = capacity;
        bytes_ = std::move(bytes);
    }

    void RepeatAcrossTheEnd(size_t from, size_t length)
    {
        for (; length > 0; --length) {
            bytes_[fill_] = bytes_[from];
            if (++from == capacity_)
                from = 0;
            if (++fill_ == capacity_)
                Wrap();
        }
    }

    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    size_t fill_ = 0;     ///< Where the next byte goes.
    uint64_t base_ = 0;   ///< The position of the first byte of the ring.
    uint64_t oldest_ = 0; ///< Bytes before it were never held, or were lost before the reach grew.
    uint64_t reach_ = 0;
};

} // namespace NRar
