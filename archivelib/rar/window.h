#pragma once

#include "tarvolo/types.h"

#include <memory>

namespace NRar {

/// The latest bytes of a stream, before any filter. They lie in one piece, which is moved back now and then.
class Window {
public:
    /// How far back a match may reach.
    static constexpr size_t kReach = 4 * MiB;
    /// What may be added after one `MakeRoom`; the last match may go beyond it.
    static constexpr size_t kStep = 256 * KiB;

    void Clear() { dropped_ = fill_ = 0; }

    void MakeRoom()
    {
        if (!bytes_)
            bytes_ = std::make_unique_for_overwrite<uint8_t[]>(kMostHeld + kOverhang);
        if (fill_ + kStep > kMostHeld) {
            std::memmove(bytes_.get(), bytes_.get() + fill_ - kReach, kReach);
            dropped_ += fill_ - kReach;
            fill_ = kReach;
        }
    }

    /// The count of all bytes since `Clear`.
    uint64_t Position() const { return dropped_ + fill_; }

    /// Positions within reach.
    ByteView Between(uint64_t from, uint64_t to) const
    {
        return ByteView(bytes_.get(), fill_).subspan(from - dropped_, to - from);
    }

    void Put(uint8_t byte) { bytes_[fill_++] = byte; }

    /// Adds a match. False when it begins at no byte that is within reach.
    [[nodiscard]] bool Repeat(size_t distance, size_t length)
    {
        if (distance == 0 || distance > fill_ || distance > kReach || length > kLongestMatch)
            return false;
        uint8_t* const to = bytes_.get() + fill_;
        const uint8_t* const from = to - distance;
        if (distance >= kCopyUnit) {
            for (size_t at = 0; at < length; at += kCopyUnit)
                std::memcpy(to + at, from + at, kCopyUnit);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (size_t at = 0; at < length; ++at)
                to[at] = from[at];
        }
        fill_ += length;
        return true;
    }

private:
    static constexpr size_t kMostHeld = 2 * kReach;
    static constexpr size_t kLongestMatch = 287;
    static constexpr size_t kCopyUnit = 16;
    static constexpr size_t kOverhang = kLongestMatch + kCopyUnit;

    std::unique_ptr<uint8_t[]> bytes_;
    size_t fill_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace NRar
